/*
 * Holds what is known of one DNS-SD service instance and runs the resolve and publish operations
 * on it. Each operation is a ProcessResultHandler subclass whose serviceRef the library call
 * fills; it is started and then kept in resolver or publisher under deliveryLock(). Replies come
 * back through the static resolveReply and registerReply, which reach the Service through the
 * handler's owner field and drop the reply when that field is null. The resolved host, port, TXT
 * record and both resolve flags live under stateMutex, and resolveSucceeded wakes resolveAndWait
 * through resolvedEvent.
 */
#include "Bonjour/Service.h"

#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/ProcessResultHandler.h"
#include "DiscoveryConstants.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <limits>

namespace Bonjour {

// The running resolve of one service. A reply that finds no owner (the
// service stopped it) is dropped.
class Service::Resolver : public ProcessResultHandler {
public:
    explicit Resolver(Service* service) : owner(service) {}
    ~Resolver() override { deallocateServiceRef(); }

    Service* owner; // guarded by deliveryLock()

private:
    // Runs when the deadline set by resolveWithTimeout passes; a resolver already detached by stop
    // or resolveTimedOut does nothing.
    void deadlinePassed() override
    {
        if (owner != nullptr)
            owner->resolveTimedOut();
    }
};

class Service::Publisher : public ProcessResultHandler {
public:
    explicit Publisher(Service* service) : owner(service) {}
    ~Publisher() override { deallocateServiceRef(); }

    Service* owner; // guarded by deliveryLock()
};

namespace {

// The fallback shared by every Service without a delegate; all its handlers are empty, so sharing
// it keeps no state.
Service::Delegate defaultServiceDelegate;

} // namespace

Service::Service(std::string domain, std::string type, std::string name)
    : domain(std::move(domain))
    , type(std::move(type))
    , name(std::move(name))
{
}

Service::Service(std::string domain, std::string type, std::string name, std::uint16_t port)
    : Service(std::move(domain), std::move(type), std::move(name))
{
    this->port = port;
}

Service::~Service()
{
    stop();
}

void Service::setDelegate(Delegate* newDelegate)
{
    delegate.store(newDelegate);
}

Service::Delegate& Service::currentDelegate() const
{
    Delegate* current = delegate.load();
    return current != nullptr ? *current : defaultServiceDelegate;
}

void Service::resolveWithTimeout(int timeoutMs)
{
    // Held across the check and the assignment at the end, so stop cannot run between them.
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    if (resolver)
        return;

    {
        std::lock_guard<std::mutex> guard(stateMutex);
        // Reset before the new resolve starts, so isAwaitingResolve is true from here until
        // success or timeout. This includes a result kept from before a stop.
        resolved = false;
        resolveGivenUp = false;
    }

    boost::intrusive_ptr<Resolver> operation(new Resolver(this));
    DnsSdLibrary::functions().resolve(&operation->serviceRef, 0, 0, name.c_str(), type.c_str(), domain.c_str(),
        &Service::resolveReply, operation.get());
    // The deadline is set only when start succeeds; a negative timeoutMs leaves the resolve
    // without a limit.
    if (operation->start() && timeoutMs >= 0)
        operation->setDeadline(timeoutMs);
    // Stored even when start failed, so later calls return early until stop releases it.
    resolver = std::move(operation);
}

bool Service::resolveAndWait(int timeoutMs)
{
    if (isResolved())
        return true;
    resolveWithTimeout(timeoutMs);

    // The event may still be open from an earlier resolve that nobody waited
    // for: only the resolved flag of this one ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isResolved()) {
        int remainingMs = -1;
        if (timeoutMs >= 0) {
            // Rounded up so that a fraction of a millisecond left still waits instead of ending
            // the loop. With timeoutMs 5000 and 1200.4 ms elapsed, remainingMs is 3800.
            remainingMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count());
            if (remainingMs <= 0)
                break;
        }
        if (!resolvedEvent.wait(remainingMs))
            break;
    }
    return isResolved();
}

void Service::publish(DNSServiceFlags flags)
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    if (publisher)
        return;

    boost::intrusive_ptr<Publisher> operation(new Publisher(this));
    // Notified before the state is copied, so the delegate can still set the host or TXT record to
    // publish.
    currentDelegate().willPublish(this);

    std::string hostToPublish;
    std::uint16_t portToPublish = 0;
    std::vector<std::uint8_t> record;
    {
        // Copied so the library call runs without stateMutex, with values that setHost or
        // setTxtRecord cannot change midway.
        std::lock_guard<std::mutex> guard(stateMutex);
        hostToPublish = host;
        portToPublish = port;
        record = txtRecord;
    }
    // A TXT record is at most 65535 bytes long on the wire.
    const auto recordLength = static_cast<std::uint16_t>(record.size());
    // An empty host and a zero-length TXT record are passed as null, and the port is converted to
    // network byte order with htons.
    DnsSdLibrary::functions().registerService(&operation->serviceRef, flags, 0, name.c_str(), type.c_str(),
        domain.c_str(), hostToPublish.empty() ? nullptr : hostToPublish.c_str(), htons(portToPublish), recordLength,
        recordLength == 0 ? nullptr : record.data(), &Service::registerReply, operation.get());
    operation->start();
    // Kept after an error reply too: isPublished tells whether a registration handle is held, not
    // whether registerReply reported success.
    publisher = std::move(operation);
}

void Service::stop()
{
    {
        std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
        // With nothing running there is no didStop, so the destructor's call after an earlier stop
        // stays silent.
        if (!resolver && !publisher)
            return;

        // Owners are cleared before the handlers are released, so a later reply finds null and
        // returns.
        if (resolver)
            resolver->owner = nullptr;
        if (publisher)
            publisher->owner = nullptr;
        resolver.reset();
        publisher.reset();
    }
    currentDelegate().didStop(this);
}

std::string Service::getHost() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return host;
}

std::uint16_t Service::getPort() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return port;
}

std::vector<std::uint8_t> Service::getTxtRecord() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return txtRecord;
}

bool Service::isResolved() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return resolved;
}

bool Service::isAwaitingResolve() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    // Also true for a Service on which no resolve was ever started, since both flags start false.
    return !resolved && !resolveGivenUp;
}

void Service::setHost(std::string newHost)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    host = std::move(newHost);
}

void Service::setTxtRecord(std::vector<std::uint8_t> record)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    txtRecord = std::move(record);
}

bool Service::isPublished() const
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    return static_cast<bool>(publisher);
}

int Service::getInstanceCount() const
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    return instanceCount;
}

void DNSSD_API Service::resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
    const char*, const char* hostTarget, uint16_t portNetworkOrder, uint16_t txtLength,
    const unsigned char* txtRecord, void* context)
{
    Service* service = static_cast<Resolver*>(context)->owner;
    if (service == nullptr)
        return;

    // An error reply leaves the resolver in place and resolveGivenUp unset, so the instance still
    // counts as awaiting its resolve.
    if (errorCode != kDNSServiceErr_NoError) {
        service->currentDelegate().didNotResolve(service);
        std::printf(resolveErrorFormat, static_cast<int>(errorCode));
        std::fflush(stdout);
        return;
    }

    std::vector<std::uint8_t> txt;
    // A null TXT pointer gives an empty record.
    if (txtRecord != nullptr)
        txt.assign(txtRecord, txtRecord + txtLength);
    service->resolveSucceeded(hostTarget, ntohs(portNetworkOrder), std::move(txt));
}

void Service::resolveSucceeded(const char* hostTarget, std::uint16_t portHostOrder, std::vector<std::uint8_t> txt)
{
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        host = hostTarget != nullptr ? hostTarget : "";
        port = portHostOrder;
        txtRecord = std::move(txt);
        resolved = true;
    }
    // Answered: the limit no longer applies, though the resolve stays open
    // and later answers update the instance.
    resolver->clearDeadline();
    resolvedEvent.signal();
    currentDelegate().didResolveAddress(this);
}

void Service::resolveTimedOut()
{
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        // A success that came before the deadline fired wins: the resolve stays open and nothing
        // is reported.
        if (resolved)
            return;
        resolveGivenUp = true;
    }
    // Detached and released as in stop, but didNotResolve is sent instead of didStop.
    // resolveGivenUp makes isAwaitingResolve false from now on.
    resolver->owner = nullptr;
    resolver.reset();
    currentDelegate().didNotResolve(this);
}

void DNSSD_API Service::registerReply(
    DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char*, const char*, const char*, void* context)
{
    Service* service = static_cast<Publisher*>(context)->owner;
    if (service == nullptr)
        return;

    if (errorCode != kDNSServiceErr_NoError) {
        service->currentDelegate().didNotPublish(service);
        return;
    }
    service->currentDelegate().didPublish(service);
}

} // namespace Bonjour
