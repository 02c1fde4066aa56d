#pragma once

#include "Bonjour/AutoResetEvent.h"

#include <boost/intrusive_ptr.hpp>
#include <dns_sd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Bonjour {

// One DNS-SD service instance: what is known of it, and the operations that
// resolve it (host, port, TXT record) or publish it.
//
// Instances the browser reports are owned by it through shared pointers;
// someone that has to keep one past its removal (the network discovery's
// reported list) holds a further reference via shared_from_this. Such an
// instance has been stopped at its removal and no longer changes.
class Service : public std::enable_shared_from_this<Service> {
public:
    // Every notification does nothing unless overridden. Those that replies
    // cause come on the "Bonjour" thread; willPublish and didStop on the
    // thread that calls the operation.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void willPublish(Service*) {}
        virtual void didNotPublish(Service*) {}
        virtual void didPublish(Service*) {}
        virtual void didNotResolve(Service*) {}
        virtual void didResolveAddress(Service*) {}
        virtual void didStop(Service*) {}
    };

    class Resolver;
    class Publisher;

    // The browser's form: nothing resolved yet, port 0.
    Service(std::string domain, std::string type, std::string name);
    // The form for publishing, with the port in host byte order.
    Service(std::string domain, std::string type, std::string name, std::uint16_t port);
    ~Service();

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Null installs the default delegate, which ignores everything.
    void setDelegate(Delegate* delegate);

    // Starts an asynchronous resolve unless one runs. A resolve that has not
    // succeeded within timeoutMs (negative: no limit) ends and reports
    // didNotResolve; the instance then counts as given up, not as pending.
    void resolveWithTimeout(int timeoutMs);

    // True at once when resolved; otherwise starts a resolve (unless one
    // runs) and waits up to timeoutMs for it. Never call it from a delegate
    // notification: the reply it waits for comes on that same thread.
    bool resolveAndWait(int timeoutMs);

    // Registers the instance under its name, type, domain, host (empty: the
    // machine's own), port and TXT record, unless it is already registered.
    void publish(DNSServiceFlags flags);

    // Ends the running resolve and registration; notifies didStop when
    // there was one.
    void stop();

    const std::string& getName() const { return name; }
    const std::string& getType() const { return type; }
    const std::string& getDomain() const { return domain; }

    // What the last successful resolve reported; read safely on any thread.
    std::string getHost() const;
    std::uint16_t getPort() const;
    std::vector<std::uint8_t> getTxtRecord() const;
    bool isResolved() const;

    // True while a resolve has started, not succeeded and not given up.
    bool isAwaitingResolve() const;

    // What to publish; set before publish.
    void setHost(std::string host);
    void setTxtRecord(std::vector<std::uint8_t> record);

    bool isPublished() const;

    // Browse replies that added this instance minus those that removed it.
    int getInstanceCount() const;

private:
    friend class ServiceBrowser;

    Delegate& currentDelegate() const;

    static void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
        DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget, uint16_t portNetworkOrder,
        uint16_t txtLength, const unsigned char* txtRecord, void* context);
    static void DNSSD_API registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
        const char* name, const char* type, const char* domain, void* context);

    void resolveSucceeded(const char* hostTarget, std::uint16_t portHostOrder, std::vector<std::uint8_t> txt);
    void resolveTimedOut();

    const std::string domain;
    const std::string type;
    const std::string name;

    std::atomic<Delegate*> delegate { nullptr };

    mutable std::mutex stateMutex;
    std::string host; // guarded by stateMutex
    std::uint16_t port = 0; // guarded by stateMutex
    std::vector<std::uint8_t> txtRecord; // guarded by stateMutex
    bool resolved = false; // guarded by stateMutex
    bool resolveGivenUp = false; // guarded by stateMutex

    AutoResetEvent resolvedEvent;

    // Guarded by ProcessResultHandler::deliveryLock().
    boost::intrusive_ptr<Publisher> publisher;
    boost::intrusive_ptr<Resolver> resolver;
    int instanceCount = 0;
};

} // namespace Bonjour
