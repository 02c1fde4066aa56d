#pragma once

#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <set>
#include <vector>

namespace Pelmora {

// Keeps the list of instruments on the local network: browses the
// instrument's service type, resolves every instance, and 100 ms after the
// last change tells its delegate, on the message thread, which resolved
// instances are instruments and how many are still being resolved.
class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate,
                         public Bonjour::Service::Delegate,
                         private juce::Timer {
public:
    class Delegate {
    public:
        // Called on the message thread with the discovery's lock held, so
        // DNS-SD replies wait meanwhile: it must not wait for DNS-SD progress,
        // nor start, stop or count DNS-SD operations (a reply being delivered
        // holds their lock while it waits for this one). Names and hosts are
        // safe to read.
        virtual void devicesChanged(const std::vector<Bonjour::Service*>& devices, int numUnresolved)
        {
            (void)devices;
            (void)numUnresolved;
        }

    protected:
        ~Delegate() = default;
    };

    // How long a resolve is waited for, and how often an instance whose
    // resolve gave up is tried again (tests shorten them).
    struct Timing {
        int resolveTimeoutMs;
        int resolveRetryIntervalMs;
    };

    // Starts browsing at once; construct and destroy on the message thread.
    NetworkDiscovery();
    explicit NetworkDiscovery(const Timing& timing);
    ~NetworkDiscovery() override;

    NetworkDiscovery(const NetworkDiscovery&) = delete;
    NetworkDiscovery& operator=(const NetworkDiscovery&) = delete;

    // Set right after construction; reports only come from the message
    // thread, so none can arrive before.
    void setDelegate(Delegate* newDelegate) { delegate = newDelegate; }

    // The list last reported, for the message thread between reports. Its
    // entries stay valid, though possibly withdrawn, until the next report.
    const std::vector<Bonjour::Service*>& getReportedServices() const { return reportedServices; }

    // The lock that guards the lists; held while the delegate runs.
    const juce::CriticalSection& getLock() const { return services.getLock(); }

    void didFindService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool moreComing) override;
    void didFindServiceAgain(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool moreComing) override;
    void didRemoveService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool moreComing) override;
    void didNotResolve(Bonjour::Service* service) override;
    void didResolveAddress(Bonjour::Service* service) override;

private:
    // Tries the instances whose resolve gave up again, on the message thread.
    class ResolveRetry : public juce::Timer {
    public:
        explicit ResolveRetry(NetworkDiscovery& owner) : discovery(owner) {}
        void timerCallback() override { discovery.retryGivenUpResolves(); }

    private:
        NetworkDiscovery& discovery;
    };

    void timerCallback() override;
    void changed();
    void retryGivenUpResolves();
    // Runs with the DNS-SD delivery lock held, as replies do.
    void retryIfGivenUp(Bonjour::Service* service);

    std::unique_ptr<Bonjour::ServiceBrowser> browser;

    // Every instance found and not yet removed, in the order found; not
    // owning. Its critical section is the discovery's lock.
    juce::Array<Bonjour::Service*, juce::CriticalSection> services;

    // Guarded by the lock of services. The reported instances are kept alive
    // until the next report replaces them, even when the browser lets go of
    // them earlier because they were withdrawn.
    std::vector<Bonjour::Service*> reportedServices;
    std::vector<std::shared_ptr<Bonjour::Service>> reportedHolds;

    // Guarded by the lock of services: the instances whose resolve gave up
    // and has not succeeded since. They do not count as unresolved, even
    // while a retry of their resolve runs.
    std::set<Bonjour::Service*> givenUp;

    const Timing timing;
    const char* const namePrefix;
    Delegate* delegate = nullptr;
    ResolveRetry resolveRetry { *this };
};

} // namespace Pelmora
