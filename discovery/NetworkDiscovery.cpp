#include "NetworkDiscovery.h"

#include "Bonjour/ProcessResultHandler.h"
#include "DiscoveryConstants.h"

#include <cstring>

namespace Pelmora {

NetworkDiscovery::NetworkDiscovery()
    : NetworkDiscovery(Timing { Discovery::resolveTimeoutMs, Discovery::resolveRetryIntervalMs })
{
}

NetworkDiscovery::NetworkDiscovery(const Timing& settings)
    : browser(std::make_unique<Bonjour::ServiceBrowser>())
    , timing(settings)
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
        givenUp.clear();
    }
    // Destroys every instance and with it every resolve; replies in
    // progress are waited for, later ones are dropped.
    browser.reset();
    resolveRetry.stopTimer();
    stopTimer();
}

void NetworkDiscovery::didFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    service->setDelegate(this);
    service->resolveWithTimeout(timing.resolveTimeoutMs);
    {
        const juce::ScopedLock guard(services.getLock());
        services.add(service);
    }
    changed();
}

void NetworkDiscovery::didFindServiceAgain(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    retryIfGivenUp(service);
}

void NetworkDiscovery::didRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    const juce::ScopedLock guard(services.getLock());
    services.removeAllInstancesOf(service);
    givenUp.erase(service);
    changed();
}

void NetworkDiscovery::didNotResolve(Bonjour::Service* service)
{
    // A resolve that ended with an error stays open and keeps counting; one
    // that gave up waiting no longer does, and is tried again later.
    if (!service->isResolved() && !service->isAwaitingResolve()) {
        const juce::ScopedLock guard(services.getLock());
        if (services.contains(service))
            givenUp.insert(service);
        resolveRetry.startTimer(timing.resolveRetryIntervalMs);
    }
    changed();
}

void NetworkDiscovery::didResolveAddress(Bonjour::Service* service)
{
    {
        const juce::ScopedLock guard(services.getLock());
        givenUp.erase(service);
    }
    changed();
}

// Never more than one resolve per instance: resolveWithTimeout starts none
// while one runs.
void NetworkDiscovery::retryIfGivenUp(Bonjour::Service* service)
{
    if (service->isResolved() || service->isAwaitingResolve())
        return;
    service->resolveWithTimeout(timing.resolveTimeoutMs);
}

void NetworkDiscovery::retryGivenUpResolves()
{
    // In the order replies take the locks: no reply, and so no removal, runs
    // meanwhile.
    const std::lock_guard<std::recursive_mutex> delivery(Bonjour::ProcessResultHandler::deliveryLock());
    const juce::ScopedLock guard(services.getLock());
    if (givenUp.empty()) {
        resolveRetry.stopTimer();
        return;
    }
    for (Bonjour::Service* service : givenUp)
        retryIfGivenUp(service);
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
            if (service->isAwaitingResolve() && givenUp.count(service) == 0)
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
