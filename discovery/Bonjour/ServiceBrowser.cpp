/*
 * Browses one service type and keeps one Service per reported instance, matched by name, type and
 * domain. searchForServices starts a ServiceEnumerator under deliveryLock(), and each library
 * reply comes through browseReply. browseReply finds the browser through the enumerator's owner
 * and passes add and remove replies to handleBrowseReply. That method counts adds minus removes
 * per instance and lets an instance go when the count drops to zero or below. Every instance that
 * leaves the list is stopped, whether by removal, a new search or destruction.
 */
#include "Bonjour/ServiceBrowser.h"

#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/ProcessResultHandler.h"
#include "Bonjour/Service.h"

#include <algorithm>

namespace Bonjour {

// The running browse. A reply that finds no owner (the browser stopped or
// replaced it) is dropped.
class ServiceBrowser::ServiceEnumerator : public ProcessResultHandler {
public:
    explicit ServiceEnumerator(ServiceBrowser* browser) : owner(browser) {}
    ~ServiceEnumerator() override { deallocateServiceRef(); }

    ServiceBrowser* owner; // guarded by deliveryLock()
};

namespace {

ServiceBrowser::Delegate defaultBrowserDelegate;

} // namespace

ServiceBrowser::ServiceBrowser() = default;

ServiceBrowser::~ServiceBrowser()
{
    // Stopped first so no later reply reaches this browser; the list is then released under the
    // lock that replies hold.
    stop();
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    releaseServices();
}

void ServiceBrowser::setDelegate(Delegate* newDelegate)
{
    delegate.store(newDelegate);
}

ServiceBrowser::Delegate& ServiceBrowser::currentDelegate() const
{
    Delegate* current = delegate.load();
    return current != nullptr ? *current : defaultBrowserDelegate;
}

void ServiceBrowser::searchForServices(const std::string& type, const std::string& domain)
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    // The old list is dropped without didRemoveService, though each instance is stopped.
    releaseServices();

    boost::intrusive_ptr<ServiceEnumerator> operation(new ServiceEnumerator(this));
    currentDelegate().willSearch(this);
    DnsSdLibrary::functions().browse(
        &operation->serviceRef, 0, 0, type.c_str(), domain.c_str(), &ServiceBrowser::browseReply, operation.get());
    operation->start();

    // The previous browse is detached only after the new one has started; its handler is released
    // when enumerator is overwritten.
    if (enumerator)
        enumerator->owner = nullptr;
    enumerator = std::move(operation);
}

void ServiceBrowser::stop()
{
    {
        std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
        if (!enumerator)
            return;
        enumerator->owner = nullptr;
        enumerator.reset();
    }
    currentDelegate().didStopSearch(this);
}

bool ServiceBrowser::isSearching() const
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    return static_cast<bool>(enumerator);
}

Service* ServiceBrowser::findService(const std::string& name, const std::string& type, const std::string& domain) const
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    for (const auto& service : services)
        if (service->getName() == name && service->getType() == type && service->getDomain() == domain)
            return service.get();
    return nullptr;
}

std::size_t ServiceBrowser::getNumServices() const
{
    std::lock_guard<std::recursive_mutex> delivery(ProcessResultHandler::deliveryLock());
    return services.size();
}

// Instances are stopped here, where they leave the list, even when someone
// still holds them: they must not change any more.
void ServiceBrowser::releaseServices()
{
    // Swapped out first, so services is already empty while each instance's stop notifies its
    // delegate.
    std::vector<std::shared_ptr<Service>> released;
    released.swap(services);
    for (const auto& service : released)
        service->stop();
}

void DNSSD_API ServiceBrowser::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
    const char* name, const char* type, const char* domain, void* context)
{
    ServiceBrowser* browser = static_cast<ServiceEnumerator*>(context)->owner;
    if (browser == nullptr)
        return;

    if (errorCode != kDNSServiceErr_NoError) {
        browser->currentDelegate().didNotSearch(browser);
        return;
    }
    // A reply without its names cannot name an instance.
    if (name == nullptr || type == nullptr || domain == nullptr)
        return;
    browser->handleBrowseReply(flags, name, type, domain);
}

void ServiceBrowser::handleBrowseReply(DNSServiceFlags flags, const char* name, const char* type, const char* domain)
{
    const bool moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;

    std::shared_ptr<Service> service;
    // A linear search by exact string comparison, as in findService.
    for (const auto& held : services)
        if (held->getName() == name && held->getType() == type && held->getDomain() == domain) {
            service = held;
            break;
        }

    const bool created = !service;
    if (created) {
        service = std::make_shared<Service>(domain, type, name);
        services.push_back(service);
    }

    // An instance reported on two interfaces gets two add replies. The first creates it and
    // reports didFindService with a count of 1; the second reports didFindServiceAgain with a
    // count of 2.
    if ((flags & kDNSServiceFlagsAdd) != 0) {
        ++service->instanceCount;
        if (created)
            currentDelegate().didFindService(this, service.get(), moreComing);
        else
            currentDelegate().didFindServiceAgain(this, service.get(), moreComing);
        return;
    }

    --service->instanceCount;
    // With a count of 2, one remove leaves 1 and keeps the instance; the next takes it to 0 and
    // removes it. A remove for an instance not held creates one at -1 and removes it at once.
    if (service->instanceCount > 0)
        return;

    // Reported before stop and erase, so the delegate still sees a live, listed instance; erase
    // may drop the last reference.
    currentDelegate().didRemoveService(this, service.get(), moreComing);
    service->stop();
    services.erase(std::remove(services.begin(), services.end(), service), services.end());
}

} // namespace Bonjour
