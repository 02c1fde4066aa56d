#pragma once

// Plumbing shared by the session tests: a simulated instrument on loopback
// ports, a client, listeners that record what they are told, and waits on
// the events themselves with generous bounds.

#include "API/Client/Client.h"

#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedSoundLibrary.h"

#include "TestSupport/BoundedWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

using namespace std::chrono_literals;

using Pelmora::Testing::waitUntil;
constexpr auto kGenerousWait = Pelmora::Testing::generousWait;

// A client of the simulated instrument's vendor. Its calls get a generous
// deadline, so that a loaded machine does not turn a reply into a time-out.
class VendorClient : public Pelmora::Client {
public:
    VendorClient() { setDefaultTimeout(20000); }
    const char* getVendorName() override { return "Pelmora Development"; }
    int getProtocolVersion() override { return 1; }
};

// Records every connection notice with the thread it came on.
class RecordingConnectionListener : public Pelmora::Client::ConnectionListener {
public:
    struct Notice {
        std::string what;
        std::thread::id thread;
        std::int32_t sessionIdSeen;
    };

    void clientConnected(Pelmora::Client* client) override { record("connected", client); }
    void clientAboutToDisconnect(Pelmora::Client* client) override { record("aboutToDisconnect", client); }
    void clientDisconnected(Pelmora::Client* client) override { record("disconnected", client); }

    std::vector<Notice> notices() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& notice : notices())
            result.push_back(notice.what);
        return result;
    }

    bool waitFor(const std::string& what, std::size_t count = 1) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerousWait, [&] {
            std::size_t found = 0;
            for (const auto& notice : seen)
                found += notice.what == what ? 1 : 0;
            return found >= count;
        });
    }

private:
    void record(const std::string& what, Pelmora::Client* client)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({what, std::this_thread::get_id(), client->getSessionId()});
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Notice> seen;
};

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pelmora::Simulator::installDefaultServices(instrument);
        instrument.startOnLoopback();
    }

    void TearDown() override
    {
        client.reset();
        instrument.stop();
    }

    Pelmora::Simulator::SimulatedClientService& clientService()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedClientService>();
    }

    Pelmora::Simulator::SimulatedSoundLibrary& soundLibraryService()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedSoundLibrary>();
    }

    int connect(Pelmora::Client& target, const std::string& expectedProduct = std::string())
    {
        return target.connect("session test", instrument.rpcEndpoint(), instrument.publishEndpoint(),
                              expectedProduct);
    }

    // Connects and waits until the instrument sees the subscription, so that
    // what it publishes from then on reaches the client.
    void connectAndSubscribe(Pelmora::Client& target)
    {
        auto before = instrument.subscriptionCount();
        ASSERT_EQ(connect(target), 0);
        ASSERT_TRUE(instrument.waitForSubscriptions(before + 1, kGenerousWait));
    }

    std::size_t count(const char* method) { return instrument.requestCount("ClientService", method); }

    Pelmora::Simulator::Instrument instrument;
    std::unique_ptr<VendorClient> client = std::make_unique<VendorClient>();
    RecordingConnectionListener listener;
};

} // namespace SessionTest
