// Session establishment and the orderly end of a session, against the
// simulated instrument over real sockets.
#include "SessionFixture.h"

#include "API/Client/AppClient.h"
#include "API/Client/Object.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "API/Message/QueryResult.pb.h"
#include "pelrpc/rpc.h"

#include "TestSupport/ThreadNames.h"

#include <algorithm>
#include <future>

namespace SessionTest {
namespace {

using NebuProtocolMessage::ClientAddRequest;
using NebuProtocolMessage::ClientRemoveRequest;

// Threads of this process whose name is the given one.
int threadsNamed(const std::string& name)
{
    const auto names = Pelmora::Testing::threadNames();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

using ClientSessionTest = SessionFixture;

// Takes every free socket of the shared ZeroMQ context.
void fillContext(std::vector<zmq::socket_t>& filling)
{
    try {
        for (;;)
            filling.emplace_back(Pelmora::API::ZmqContext::getContext(), zmq::socket_type::pair);
    } catch (const zmq::error_t& error) {
        ASSERT_EQ(error.num(), EMFILE);
    }
}

// A client that never connected has session id -1 and no service stubs, sound library or mixer
// feedback, but its event manager and file system objects already exist.
TEST_F(ClientSessionTest, NewClientIsUnconnectedWithItsDefaults)
{
    Pelmora::Client fresh;
    EXPECT_EQ(fresh.getSessionId(), -1);
    EXPECT_EQ(fresh.getClientName(), "Unnamed Client");
    EXPECT_EQ(fresh.getDefaultTimeout(), 5000);
    EXPECT_EQ(fresh.getLongTimeout(), 300000);
    EXPECT_FALSE(fresh.isConnected());
    EXPECT_FALSE(fresh.getClientService());
    EXPECT_FALSE(fresh.getFileSystemService());
    EXPECT_EQ(fresh.getSoundLibrary(), nullptr);
    EXPECT_EQ(fresh.getMixerFeedback(), nullptr);
    EXPECT_NE(fresh.getEventManager(), nullptr);
    EXPECT_NE(fresh.getFileSystem(), nullptr);
    // The plain client expects no vendor: a real server is refused.
    EXPECT_EQ(connect(fresh), 1);
    // The refusal comes before the Add request, so the simulated server records none.
    EXPECT_EQ(count("Add"), 0u);
}

TEST_F(ClientSessionTest, ConnectIdentifiesAddsAndStartsTheClientThread)
{
    // The same listener is registered twice, yet only one "connected" notice is expected below, so
    // a repeated registration must not double the notifications.
    client->addConnectionListener(&listener);
    client->addConnectionListener(&listener);
    // Counted before connecting, so the +1 check below measures only the thread this connect
    // starts.
    int clientThreadsBefore = threadsNamed("Client");

    ASSERT_EQ(connect(*client), 0);

    EXPECT_TRUE(client->isConnected());
    auto sessions = clientService().activeSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The session id the client keeps must be the one the server's ClientService now lists as its
    // only active session.
    EXPECT_EQ(client->getSessionId(), *sessions.begin());
    // The name passed to connect travels to the server in the Add request and is kept as the
    // client's name.
    EXPECT_EQ(instrument.requests("ClientService", "Add")[0].as<ClientAddRequest>().name(), "session test");
    EXPECT_EQ(client->getClientName(), "session test");
    // Product code and name come from the identity that the simulator's default services report.
    EXPECT_EQ(client->getProductNameCode(), "x27400");
    EXPECT_EQ(client->getProductName(), "marivelle");
    EXPECT_EQ(threadsNamed("Client"), clientThreadsBefore + 1);
    EXPECT_NE(client->getSoundLibrary(), nullptr);
    EXPECT_NE(client->getMixerFeedback(), nullptr);
    // Connecting sets up the sound library, which asks the server for all collection info exactly
    // once.
    EXPECT_EQ(instrument.requestCount("SoundLibraryService", "GetAllCollectionInfo"), 1u);

    auto notices = listener.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "connected");
    // Listeners are called on the thread that called connect, not on the client thread it starts.
    EXPECT_EQ(notices[0].thread, std::this_thread::get_id());
}

TEST_F(ClientSessionTest, ServersThatAreNotTheExpectedOneAreRefused)
{
    // Each case spoils one step of the handshake. expectedProduct is passed to connect, and
    // addSent tells whether the handshake got as far as sending Add before it was refused.
    struct Case {
        const char* name;
        std::function<void(Pelmora::Simulator::SimulatedClientService&)> arrange;
        std::string expectedProduct;
        bool addSent;
    } cases[] = {
        {"another vendor",
         [](auto& service) {
             // A vendor other than the one the client expects is refused before Add is sent.
             auto id = service.identity();
             id.vendor = "Someone Else";
             service.setIdentity(id);
         },
         "", false},
        {"protocol version 2",
         [](auto& service) {
             auto id = service.identity();
             id.protocolVersion = 2;
             service.setIdentity(id);
         },
         "", false},
        {"another product", [](auto&) {}, "not marivelle", false},
        {"Add refused", [](auto& service) { service.setAddResult(NebuProtocolMessage::RESULT_GENERIC_FAILURE); },
         "", true},
        {"Add answering id 0", [](auto& service) { service.setAddClientIdOverride(0); }, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own simulated server, so request counts never carry over from the
        // case before.
        Pelmora::Simulator::Instrument server;
        Pelmora::Simulator::installDefaultServices(server);
        c.arrange(*server.findService<Pelmora::Simulator::SimulatedClientService>());
        server.startOnLoopback();
        VendorClient refused;
        RecordingConnectionListener refusedListener;
        refused.addConnectionListener(&refusedListener);
        int clientThreadsBefore = threadsNamed("Client");

        // Every case must fail the connect with result 1.
        EXPECT_EQ(refused.connect("refused", server.rpcEndpoint(), server.publishEndpoint(), c.expectedProduct), 1);

        EXPECT_FALSE(refused.isConnected());
        // After a refused connect the session id is 0, unlike the -1 of a client that never
        // connected.
        EXPECT_EQ(refused.getSessionId(), 0);
        EXPECT_EQ(server.requestCount("ClientService", "Add"), c.addSent ? 1u : 0u);
        // Service stubs made during the failed connect stay on the client.
        EXPECT_TRUE(refused.getClientService());
        EXPECT_TRUE(refused.getFileSystemService());
        EXPECT_EQ(refused.getSoundLibrary(), nullptr);
        EXPECT_EQ(threadsNamed("Client"), clientThreadsBefore);
        // A failed connect tells the listeners nothing.
        EXPECT_TRUE(refusedListener.notices().empty());
        // Removed here because the listener, declared after the client, is destroyed first at the
        // end of the iteration.
        refused.removeConnectionListener(&refusedListener);
    }
}

TEST_F(ClientSessionTest, UnansweredIdentificationOrAddFailsAfterTheDefaultTimeout)
{
    for (const char* method : {"IdentifyServer", "Add"}) {
        SCOPED_TRACE(method);
        // Clears the no-reply left by the previous iteration, so only one method goes unanswered
        // at a time.
        instrument.clearMethodOverrides();
        instrument.setNoReply("ClientService", method, true);
        VendorClient refused;
        // A 300 ms timeout keeps the test short. The elapsed-time check below shows that connect
        // waits out the full timeout before it fails.
        refused.setDefaultTimeout(300);
        int clientThreadsBefore = threadsNamed("Client");

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connect(refused), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

        EXPECT_FALSE(refused.isConnected());
        EXPECT_EQ(refused.getSessionId(), 0);
        EXPECT_EQ(threadsNamed("Client"), clientThreadsBefore);
        // Whichever step went unanswered, the server is left with no active session.
        EXPECT_TRUE(clientService().activeSessions().empty());
        // Stubs stay until the next connect replaces them.
        EXPECT_TRUE(refused.getClientService());
        EXPECT_TRUE(refused.getObjectService());
    }
}

TEST_F(ClientSessionTest, RefusedProductStillLeavesTheServersProductTexts)
{
    // The product check fails only after the server's identity has been read, so the product texts
    // from that reply stay set even though connect returns 1.
    EXPECT_EQ(connect(*client, "some other product"), 1);
    EXPECT_EQ(client->getProductName(), "marivelle");
    EXPECT_EQ(client->getProductVersion(), "1.0.3");
}

TEST_F(ClientSessionTest, DisconnectRemovesTheSessionOnceAndTellsTheListenersInOrder)
{
    client->addConnectionListener(&listener);
    ASSERT_EQ(connect(*client), 0);
    // Saved because disconnect resets the session id to -1.
    std::int32_t sessionId = client->getSessionId();

    client->disconnect();
    // A second disconnect on a client that is already disconnected sends no second Remove and
    // fires no further notices.
    client->disconnect();

    auto removes = instrument.requests("ClientService", "Remove");
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].as<ClientRemoveRequest>().client_id(), sessionId);
    EXPECT_TRUE(clientService().activeSessions().empty());
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
    for (const auto& notice : listener.notices())
        EXPECT_EQ(notice.thread, std::this_thread::get_id());
    EXPECT_EQ(client->getSessionId(), -1);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->getSoundLibrary(), nullptr);
    EXPECT_EQ(client->getMixerFeedback(), nullptr);
    // Disconnect clears the event endpoint but keeps the RPC endpoint.
    EXPECT_EQ(client->getEventEndpoint(), "");
    EXPECT_EQ(client->getRpcEndpoint(), instrument.rpcEndpoint());
}

TEST_F(ClientSessionTest, DisconnectsOnSeveralThreadsAtOnceEndTheSessionOnce)
{
    client->addConnectionListener(&listener);
    ASSERT_EQ(connect(*client), 0);
    // The promise and shared future act as a start gate, so the four threads call disconnect as
    // close to the same moment as possible.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> disconnecting;
    for (int i = 0; i < 4; ++i)
        disconnecting.emplace_back([&] {
            started.wait();
            client->disconnect();
        });
    go.set_value();
    for (auto& thread : disconnecting)
        thread.join();

    // However the concurrent calls interleave, exactly one Remove is sent and one notice sequence
    // is delivered.
    EXPECT_EQ(count("Remove"), 1u);
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
    EXPECT_FALSE(client->isConnected());
}

TEST_F(ClientSessionTest, DisconnectCompletesTheLocalEndWhenTheRemoveCannotBeSent)
{
    client->addConnectionListener(&listener);
    ASSERT_EQ(connect(*client), 0);
    // With the context full, a thread that never called has no way to reach
    // the RPC runtime.
    std::vector<zmq::socket_t> filling;
    ASSERT_NO_FATAL_FAILURE(fillContext(filling));

    // Run on a new thread, disconnect cannot make the socket it needs to send Remove, yet it must
    // still finish the local teardown and notify the listeners.
    std::thread([&] { client->disconnect(); }).join();
    // Gives the slots back to the shared context, so the reconnect below can eventually succeed.
    filling.clear();

    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->getEventEndpoint(), "");
    // The client works on: the next session starts and ends as usual. ZeroMQ
    // frees the slots of closed sockets in the background, at its own pace on
    // a busy machine, so the first tries may still find the context full.
    int connected = 1;
    // waitUntil retries the connect. An EMFILE thrown while the context is still full counts as
    // "not yet"; any other ZeroMQ error is rethrown.
    ASSERT_TRUE(waitUntil([&] {
        try {
            connected = connect(*client);
        } catch (const zmq::error_t& error) {
            if (error.num() != EMFILE)
                throw;
        }
        return connected == 0;
    }));
    client->disconnect();
    // Only the second session's Remove reached the server, since the first disconnect could not
    // send one.
    EXPECT_EQ(count("Remove"), 1u);
}

// A socket that cannot be set up fails a connect as any other cause does:
// an RPC endpoint the runtime cannot open (found once the session's own
// sockets are made), or a shared context with no free socket, wherever the
// connect runs out. What it made is closed again, and the client connects
// once the cause has gone.
TEST_F(ClientSessionTest, ConnectFailsWhenASocketCannotBeSetUpAndTheClientStaysUsable)
{
    client->addConnectionListener(&listener);
    int connected = 0;
    // An endpoint with an unsupported transport must make connect return 1 rather than throw.
    ASSERT_NO_THROW(connected = client->connect("session test", "nowhere://at-all", instrument.publishEndpoint(), ""));
    EXPECT_EQ(connected, 1);

    std::vector<zmq::socket_t> filling;
    // With every socket slot taken, the next connect runs out wherever it first needs a socket.
    ASSERT_NO_FATAL_FAILURE(fillContext(filling));

    ASSERT_NO_THROW(connected = connect(*client));
    EXPECT_EQ(connected, 1);
    EXPECT_FALSE(client->isConnected());
    // Freed one by one (ZeroMQ reaps closed sockets in the background), the
    // slots let each try get further than the one before.
    while (connected != 0 && !filling.empty()) {
        filling.pop_back();
        ASSERT_NO_THROW(connected = connect(*client)) << filling.size() << " sockets left";
    }
    filling.clear();
    // If it still fails after all fillers are gone, the retries wait for ZeroMQ to reap the closed
    // sockets.
    ASSERT_TRUE(waitUntil([&] { return connected == 0 || (connected = connect(*client)) == 0; }));

    // Resolving the root path "|" shows the session really works.
    EXPECT_TRUE(client->getObjectByPath("|"));
    client->disconnect();
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
    // Only the successful attempt got as far as sending Add.
    EXPECT_EQ(count("Add"), 1u);
}

TEST_F(ClientSessionTest, DisconnectWithoutASessionSendsNothing)
{
    // With no session, disconnect sends nothing to the server.
    client->disconnect();
    EXPECT_TRUE(instrument.requests().empty());
}

TEST_F(ClientSessionTest, UnansweredRemoveDoesNotHoldDisconnectForTheDefaultTimeout)
{
    ASSERT_EQ(connect(*client), 0);
    // A 60 s default timeout that disconnect must not wait out while Remove goes unanswered.
    client->setDefaultTimeout(60000);
    instrument.setNoReply("ClientService", "Remove", true);

    auto start = std::chrono::steady_clock::now();
    client->disconnect();
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(count("Remove"), 1u);
    // The removal has a deadline of its own (500 ms), far below the default;
    // the client thread leaves its poll at once.
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(ClientSessionTest, ReconnectStartsAFreshSessionOnFreshStubs)
{
    ASSERT_EQ(connect(*client), 0);
    std::int32_t first = client->getSessionId();
    // The raw pointer is kept only to compare identity with the stub made by the next connect.
    auto* firstStub = client->getClientService().get();
    client->disconnect();

    ASSERT_EQ(connect(*client), 0);
    // A reconnect gets a new session id and new stub objects, and a second Add is sent.
    EXPECT_NE(client->getSessionId(), first);
    EXPECT_NE(client->getClientService().get(), firstStub);
    EXPECT_EQ(count("Add"), 2u);
    client->disconnect();
    EXPECT_EQ(count("Remove"), 2u);
}

TEST_F(ClientSessionTest, ConnectToResolvesTheHostIntoBothEndpoints)
{
    const int port = instrument.rpcPort();
    struct Case {
        const char* host;
        std::string rpc;
        std::string event;
    } cases[] = {
        {"::1", "tcp://localhost:" + std::to_string(port), "tcp://localhost:" + std::to_string(port + 1)},
        {"localhost.", "tcp://127.0.0.1:" + std::to_string(port), "tcp://127.0.0.1:" + std::to_string(port + 1)},
        {"127.0.0.1", "tcp://127.0.0.1:" + std::to_string(port), "tcp://127.0.0.1:" + std::to_string(port + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Each iteration disconnects again, so every case starts from a client without a session.
        ASSERT_EQ(client->connectTo("session test", c.host, port, ""), 0);
        EXPECT_EQ(client->getRpcEndpoint(), c.rpc);
        EXPECT_EQ(client->getEventEndpoint(), c.event);
        client->disconnect();
    }
}

TEST_F(ClientSessionTest, ConnectToAHostThatCannotBeResolvedTouchesNothing)
{
    // An unresolvable name, an empty host and "." all fail before any stub is made, any endpoint
    // is stored or any request is sent.
    for (const char* host : {"no-such-host.invalid", "", "."}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(client->connectTo("session test", host, instrument.rpcPort(), ""), 1);
    }
    EXPECT_FALSE(client->getClientService());
    EXPECT_EQ(client->getRpcEndpoint(), "");
    EXPECT_TRUE(instrument.requests().empty());
}

TEST_F(ClientSessionTest, DestroyingAConnectedClientEndsItsSessionFirst)
{
    client->addConnectionListener(&listener);
    ASSERT_EQ(connect(*client), 0);
    // Destroying a connected client runs the full disconnect: one Remove and the complete notice
    // sequence.
    client.reset();
    EXPECT_EQ(count("Remove"), 1u);
    EXPECT_EQ(listener.names(), (std::vector<std::string>{"connected", "aboutToDisconnect", "disconnected"}));
}

TEST_F(ClientSessionTest, DestroyingTheClientEndsCallsInFlightAndWaitsForHeldStubs)
{
    ASSERT_EQ(connect(*client), 0);
    // SetDateTime is never answered, so the call below blocks until the client is destroyed.
    instrument.setNoReply("ClientService", "SetDateTime", true);
    std::promise<pelrpc::status> inFlightEnd;
    // The thread holds its own handle to the stub and drops it before reporting how the call
    // ended.
    std::thread caller([stub = client->getClientService(), &inFlightEnd]() mutable {
        NebuProtocolMessage::SetDateTimeResponse response;
        pelrpc::status end = pelrpc::status::OK;
        try {
            // The 600 s timeout ensures that only the client's destruction can end the call within
            // the test's wait.
            stub->SetDateTime(NebuProtocolMessage::SetDateTimeRequest(), &response, 600000);
        } catch (const pelrpc::rpc_error& error) {
            end = error.get_status();
        }
        stub = {};
        inFlightEnd.set_value(end);
    });
    // Waits until the server has the request, so the call is truly in flight when destruction
    // starts.
    ASSERT_TRUE(instrument.waitForRequests("ClientService", "SetDateTime", 1, kGenerousWait));
    // A second handle kept past destruction shows that the destructor waits for held stubs to be
    // released.
    auto held = client->getObjectService();

    std::atomic<bool> destroyed{false};
    std::thread destroying([&] {
        // Destroying runs on its own thread because it blocks until the held handle is released.
        client.reset();
        destroyed = true;
    });
    auto ended = inFlightEnd.get_future();
    ASSERT_EQ(ended.wait_for(kGenerousWait), std::future_status::ready);
    // Destruction ends the in-flight call with TERMINATED instead of letting it run to its
    // timeout.
    EXPECT_EQ(ended.get(), pelrpc::status::TERMINATED);
    caller.join();

    // A call through a handle still held fails at once, on a stub that is
    // still there: the client waits for the handle before it frees it.
    NebuProtocolMessage::GetIDRequest request;
    request.set_object_path("|");
    NebuProtocolMessage::GetIDResponse response;
    EXPECT_THROW(held->GetID(request, &response, 600000), pelrpc::rpc_error);
    EXPECT_FALSE(destroyed);
    held = {};
    destroying.join();
    EXPECT_TRUE(destroyed);
    // The GetID attempt failed locally and never reached the server.
    EXPECT_EQ(instrument.requestCount("ObjectService", "GetID"), 0u);
}

TEST_F(ClientSessionTest, AppClientIsTheCurrentClientForItsLifeAndExpectsTheVendor)
{
    // instance follows the most recently constructed AppClient. Deleting an older one leaves it
    // alone, and deleting the current one sets it back to null.
    ASSERT_EQ(Pelmora::AppClient::instance, nullptr);
    auto* app = new Pelmora::AppClient();
    EXPECT_EQ(Pelmora::AppClient::instance, app);
    EXPECT_STREQ(app->getVendorName(), "Pelmora Development");
    EXPECT_EQ(app->getProtocolVersion(), 1);
    // Unlike a plain Client, AppClient expects the vendor and protocol version 1 that the
    // simulator reports, so this connect succeeds.
    EXPECT_EQ(connect(*app), 0);
    app->disconnect();

    auto* newer = new Pelmora::AppClient();
    EXPECT_EQ(Pelmora::AppClient::instance, newer);
    delete app;
    EXPECT_EQ(Pelmora::AppClient::instance, newer);
    delete newer;
    EXPECT_EQ(Pelmora::AppClient::instance, nullptr);
}

TEST(AppClientPathTest, TrackProgramPathCarriesTheTrackNumberAsDecimal)
{
    // The track number is written in decimal as given, zero and negative values included.
    EXPECT_EQ(Pelmora::AppClient::buildTrackProgramPath(3), "|Current Performance|Tracks|3|Program");
    EXPECT_EQ(Pelmora::AppClient::buildTrackProgramPath(0), "|Current Performance|Tracks|0|Program");
    EXPECT_EQ(Pelmora::AppClient::buildTrackProgramPath(-1), "|Current Performance|Tracks|-1|Program");
}

} // namespace
} // namespace SessionTest
