// Many sessions in a row, ended by the client and by the server's silence,
// must leave no sockets, descriptors or threads behind.
#include "SessionFixture.h"

#include <dirent.h>

namespace SessionTest {
namespace {

int entriesOf(const char* folder)
{
    int count = 0;
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return -1;
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] == '.' ? 0 : 1;
    closedir(dir);
    return count;
}

int openDescriptors()
{
    return entriesOf("/proc/self/fd");
}

int threads()
{
    return entriesOf("/proc/self/task");
}

// ZeroMQ closes the TCP side of a closed socket on its I/O thread, a moment
// later: wait for the counts to come back rather than reading them once.
void expectBackTo(int descriptors, int threadCount)
{
    // Slack for descriptors ZeroMQ keeps for its own use (signalers, pollers).
    constexpr int kDescriptorSlack = 8;
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptors + kDescriptorSlack; }))
        << "descriptors: " << openDescriptors() << " after, " << descriptors << " before";
    EXPECT_TRUE(waitUntil([&] { return threads() <= threadCount; }))
        << "threads: " << threads() << " after, " << threadCount << " before";
}

TEST(ClientSoakTest, TwoHundredConnectDisconnectCyclesLeaveNothingBehind)
{
    Pelmora::Simulator::Instrument instrument;
    Pelmora::Simulator::installDefaultServices(instrument);
    instrument.startOnLoopback();
    VendorClient client;
    // The first session creates what lives for the client's whole life.
    ASSERT_EQ(client.connect("soak", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0);
    client.disconnect();
    const int descriptors = openDescriptors();
    const int threadCount = threads();

    constexpr int kCycles = 200;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_EQ(client.connect("soak", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0)
            << "cycle " << cycle;
        client.disconnect();
    }

    EXPECT_EQ(instrument.requestCount("ClientService", "Remove"), static_cast<std::size_t>(kCycles + 1));
    expectBackTo(descriptors, threadCount);
}

TEST(ClientSoakTest, FiftySessionsEndedBySilenceLeaveNothingBehind)
{
    constexpr int kInstruments = 10;
    constexpr int kSessionsEach = 5;
    std::vector<std::unique_ptr<Pelmora::Simulator::Instrument>> instruments;
    std::vector<std::unique_ptr<VendorClient>> clients;
    std::vector<std::unique_ptr<RecordingConnectionListener>> listeners;
    for (int i = 0; i < kInstruments; ++i) {
        instruments.push_back(std::make_unique<Pelmora::Simulator::Instrument>());
        Pelmora::Simulator::installDefaultServices(*instruments.back());
        instruments.back()->startOnLoopback();
        clients.push_back(std::make_unique<VendorClient>());
        listeners.push_back(std::make_unique<RecordingConnectionListener>());
        // A first session creates what lives for the client's whole life
        // (its service stubs stay between sessions).
        auto& instrument = *instruments.back();
        ASSERT_EQ(clients.back()->connect("soak", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0);
        clients.back()->disconnect();
        clients.back()->addConnectionListener(listeners.back().get());
    }
    const int descriptors = openDescriptors();
    const int threadCount = threads();

    std::vector<std::thread> runners;
    std::atomic<int> endedBySilence{0};
    for (int i = 0; i < kInstruments; ++i) {
        runners.emplace_back([&, i] {
            auto& instrument = *instruments[i];
            auto& client = *clients[i];
            for (int session = 1; session <= kSessionsEach; ++session) {
                instrument.setSilent(false);
                auto before = instrument.subscriptionCount();
                if (client.connect("soak", instrument.rpcEndpoint(), instrument.publishEndpoint(), "") != 0)
                    return;
                if (!instrument.waitForSubscriptions(before + 1, kGenerousWait))
                    return;
                instrument.setSilent(true);
                if (!listeners[i]->waitFor("disconnected", session))
                    return;
                ++endedBySilence;
            }
        });
    }
    for (auto& runner : runners)
        runner.join();

    EXPECT_EQ(endedBySilence.load(), kInstruments * kSessionsEach);
    // Only the first, orderly session was removed.
    for (const auto& instrument : instruments)
        EXPECT_EQ(instrument->requestCount("ClientService", "Remove"), 1u);
    // Stop the threads that ended their sessions themselves.
    for (auto& client : clients)
        client->disconnect();
    for (int i = 0; i < kInstruments; ++i)
        clients[i]->removeConnectionListener(listeners[i].get());
    expectBackTo(descriptors, threadCount);
}

} // namespace
} // namespace SessionTest
