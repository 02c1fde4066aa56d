/*
 * Test delegates that turn each browser and service callback into a line of text in a
 * mutex-guarded EventLog. Callbacks arrive on the "Bonjour" thread, and the test polls the log
 * from its own thread. Browser entries end in "+" when more results are coming, so tests can check
 * how results were batched.
 */
#pragma once

#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"

#include <mutex>
#include <string>
#include <vector>

namespace DiscoveryTest {

// Records every notification as "event:name" text; notifications come on the
// "Bonjour" thread and on the test's thread alike.
class EventLog {
public:
    void record(std::string event)
    {
        // The lock is needed because record is called from the "Bonjour" thread while the test
        // reads on its own.
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::move(event));
    }

    std::vector<std::string> snapshot() const
    {
        // Returns a copy, so the caller can go through it while new events are recorded.
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }

    // Matches the whole text exactly, so "found:X" does not match "found:X+".
    int count(const std::string& event) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        int found = 0;
        for (const auto& recorded : events)
            if (recorded == event)
                ++found;
        return found;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

class RecordingBrowserDelegate : public Bonjour::ServiceBrowser::Delegate {
public:
    void didFindService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool moreComing) override
    {
        // With moreComing true the entry for A is "found:A+"; the last of a batch has no "+".
        log.record("found:" + service->getName() + (moreComing ? "+" : ""));
    }
    void didRemoveService(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool moreComing) override
    {
        log.record("removed:" + service->getName() + (moreComing ? "+" : ""));
    }
    void willSearch(Bonjour::ServiceBrowser*) override { log.record("willSearch"); }
    void didNotSearch(Bonjour::ServiceBrowser*) override { log.record("didNotSearch"); }
    void didStopSearch(Bonjour::ServiceBrowser*) override { log.record("didStopSearch"); }

    EventLog log;
};

class RecordingServiceDelegate : public Bonjour::Service::Delegate {
public:
    void willPublish(Bonjour::Service* service) override { log.record("willPublish:" + service->getName()); }
    void didNotPublish(Bonjour::Service* service) override { log.record("didNotPublish:" + service->getName()); }
    void didPublish(Bonjour::Service* service) override { log.record("didPublish:" + service->getName()); }
    void didNotResolve(Bonjour::Service* service) override { log.record("didNotResolve:" + service->getName()); }
    void didResolveAddress(Bonjour::Service* service) override
    {
        log.record("didResolveAddress:" + service->getName());
    }
    void didStop(Bonjour::Service* service) override { log.record("didStop:" + service->getName()); }

    EventLog log;
};

} // namespace DiscoveryTest
