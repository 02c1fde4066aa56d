// The marivelle's client against the simulated instrument over loopback: its
// product requests, the product stub made afresh at every connect, and
// failures that reach no caller.
#include "MarivelleClient.h"

#include "ProductMessages.pb.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedProductService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

namespace {

using namespace std::chrono_literals;
using Pelmora::Simulator::Instrument;
using Pelmora::Simulator::SimulatedProductService;

// The upper bound on waiting for the simulator to record a request that may arrive late.
constexpr auto kGenerousWait = 20s;

class MarivelleClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default services are installed before the start, so product() below finds the
        // simulated ProductService among them.
        Pelmora::Simulator::installDefaultServices(instrument);
        instrument.startOnLoopback();
        // Generous: a loaded machine must not turn an answer into a time-out.
        client->setDefaultTimeout(20000);
    }

    // Runs even after a failed assertion, so no test leaves the client connected.
    void TearDown() override { client->disconnect(); }

    int connect()
    {
        return client->connect("test", instrument.rpcEndpoint(), instrument.publishEndpoint(), "");
    }

    SimulatedProductService& product() { return *instrument.findService<SimulatedProductService>(); }

    Instrument instrument;
    std::unique_ptr<Pelmora::Marive8::MarivelleClient> client = std::make_unique<Pelmora::Marive8::MarivelleClient>();
};

TEST_F(MarivelleClientTest, SendsTheProductRequestsWithTheirFields)
{
    ASSERT_EQ(connect(), 0);
    client->preventActivity(false);
    client->preventActivity(true);
    client->showPopupMessage("Updating", 2500);
    client->reboot();

    // Activity requests are recorded in call order, so the two calls give exactly false, then
    // true.
    EXPECT_EQ(product().activityRequests(), (std::vector<bool>{false, true}));
    ASSERT_EQ(product().popups().size(), 1u);
    EXPECT_EQ(product().popups()[0].text, "Updating");
    EXPECT_EQ(product().popups()[0].timeMs, 2500);
    EXPECT_EQ(product().rebootRequests(), 1);
}

TEST_F(MarivelleClientTest, EveryConnectGivesTheProductServiceAChannelOfItsOwn)
{
    std::set<std::string> peers;
    // Each session connects, sends one product request and disconnects; the set of peers must end
    // up holding two different channels.
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(connect(), 0);
        client->preventActivity(false);
        client->disconnect();
        const auto requests = instrument.requests("ProductService", "PreventActivity");
        // Requests accumulate across sessions, so after session 0 there is one, and after session
        // 1 there are two.
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(session + 1));
        peers.insert(requests.back().peer);
        // Every non-product request must come from a different peer than the product request,
        // which shows the product stub does not share the application client's channel.
        for (const auto& other : instrument.requests()) {
            if (other.service == "ProductService")
                continue;
            EXPECT_NE(other.peer, requests.back().peer) << other.service << "." << other.method;
        }
    }
    EXPECT_EQ(peers.size(), 2u);
}

TEST_F(MarivelleClientTest, FailuresReachNoCaller)
{
    // Before any connect there is no stub: nothing is sent.
    client->preventActivity(false);
    // Without a connect there is no stub, so the instrument records nothing.
    EXPECT_EQ(instrument.requestCount("ProductService", "PreventActivity"), 0u);

    ASSERT_EQ(connect(), 0);
    // A forced failure result must not surface: reboot() returns normally.
    product().knobs().setForcedResult("Reboot", NebuProtocolMessage::RESULT_GENERIC_FAILURE);
    client->reboot();

    // With no reply and a 300 ms timeout, the call returns only after the timeout has passed, and
    // it raises nothing to the test.
    instrument.setNoReply("ProductService", "PreventActivity", true);
    client->setDefaultTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    client->preventActivity(false);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The unanswered request still reached the instrument.
    EXPECT_TRUE(instrument.waitForRequests("ProductService", "PreventActivity", 1, kGenerousWait));
}

} // namespace
