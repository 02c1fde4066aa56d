#include "NetworkDiscovery.h"

#include "DiscoveryConstants.h"

#include <cstring>

namespace Pelmora {

NetworkDiscovery::NetworkDiscovery()
    : browser(std::make_unique<Bonjour::ServiceBrowser>())
    , namePrefix(Discovery::instrumentNamePrefix)
{
    browser->setDelegate(this);
    browser->searchForServices(Discovery::serviceType, Discovery::serviceDomain);
}

NetworkDiscovery::~NetworkDiscovery()
{
    browser->stop();

    std::vector<std::shared_ptr<Bonjour::Service>> released;
    {
        const juce::ScopedLock guard(services.getLock());
        reportedServices.clear();
        released.swap(reportedHolds);
        services.clear();
    }
    // Destroys every instance and with it every resolve; replies in
    // progress are waited for, later ones are dropped.
    browser.reset();
    stopTimer();
}

void NetworkDiscovery::didFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    service->setDelegate(this);
    service->resolveWithTimeout(Discovery::resolveTimeoutMs);
    {
        const juce::ScopedLock guard(services.getLock());
        services.add(service);
    }
    changed();
}

void NetworkDiscovery::didRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    const juce::ScopedLock guard(services.getLock());
    services.removeAllInstancesOf(service);
    changed();
}

void NetworkDiscovery::didNotResolve(Bonjour::Service*)
{
    changed();
}

void NetworkDiscovery::didResolveAddress(Bonjour::Service*)
{
    changed();
}

// A running countdown restarts, so a burst of changes is reported once,
// 100 ms after its last change.
void NetworkDiscovery::changed()
{
    startTimer(Discovery::changeReportDelayMs);
}

void NetworkDiscovery::timerCallback()
{
    // The instances of the previous report are let go of after the lock:
    // their last release must not wait on DNS-SD work while holding it.
    std::vector<std::shared_ptr<Bonjour::Service>> previousHolds;

    const juce::ScopedLock guard(services.getLock());
    stopTimer();

    previousHolds.swap(reportedHolds);
    reportedServices.clear();
    int numUnresolved = 0;
    const std::size_t prefixLength = std::strlen(namePrefix);

    for (Bonjour::Service* service : services) {
        if (!service->isResolved()) {
            if (service->isAwaitingResolve())
                ++numUnresolved;
            continue;
        }
        if (service->getName().compare(0, prefixLength, namePrefix) != 0)
            continue;
        reportedServices.push_back(service);
        reportedHolds.push_back(service->shared_from_this());
    }

    if (delegate != nullptr)
        delegate->devicesChanged(reportedServices, numUnresolved);
}

} // namespace Pelmora
