// The remote undo manager against the simulated instrument over loopback:
// sharing per id and session, the cached status and its publications, the
// undo operations, and proxies that outlive their session or client.

#include "EventCount.h"
#include "SessionFixture.h"

#include "API/Client/Object.h"
#include "API/Client/RemoteUndoManager.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedUndoService.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"

#include <atomic>
#include <future>

namespace {

using namespace SessionTest;
using Pelmora::RemoteUndoManager;
using Pelmora::Simulator::UndoHistory;
using ForcedWork = Pelmora::Simulator::ServiceKnobs::ForcedWork;
namespace Publications = Pelmora::Simulator::Publications;

// Each test makes RemoteUndoManager proxies with getOrCreate against the simulated instrument that
// the fixture connects and subscribes to. It then checks two sides: the requests the instrument
// counted per method, and the proxy's cached status read through cachedStatusOf into a comparable
// CachedStatus. A ChangeCounter attached as change listener shows when a publication has been
// handled, and its waitFor lets a test block for a given number of broadcasts instead of sleeping.
// Histories and forced results set on the undo service decide what the proxy is told. Reply
// delays, silent methods and scheduled history changes fix the order in which answers and
// publications meet.
constexpr std::int64_t kManager = Pelmora::Simulator::DefaultObjects::kProgramUndoManagerId;
constexpr std::int64_t kOtherManager = Pelmora::Simulator::DefaultObjects::kSystemUndoManagerId;
// An id no history is added for; the tests still expect a proxy for it, holding kInitialStatus and
// answering false.
constexpr std::int64_t kUnknownManager = 4242;
// Service name passed to every request count, reply delay and silence setting below.
constexpr const char* kUndoService = "UndoService";

// Counts the broadcasts it hears and runs an optional action in each.
class ChangeCounter : public Pelmora::ChangeBroadcaster::Listener {
public:
    // The action runs before the broadcast is noted, so waitFor(n) returning means the n-th
    // broadcast's action has already finished.
    void broadcasterChanged(Pelmora::ChangeBroadcaster*) override
    {
        if (action)
            action();
        heard.note();
    }

    int count() const { return heard.value(); }
    // Takes a total, not an increment: callers read count() first and wait for that value plus
    // one.
    bool waitFor(int count) const { return heard.waitFor(count, kGenerousWait); }

    std::function<void()> action;

private:
    EventCount heard;
};

// The five values a proxy serves from its cache, in the order the brace lists below use, e.g.
// {true, "Edit B", true, "Edit C", true}.
struct CachedStatus {
    bool canUndo;
    std::string undoDescription;
    bool canRedo;
    std::string redoDescription;
    bool dirty;

    bool operator==(const CachedStatus& other) const
    {
        return canUndo == other.canUndo && undoDescription == other.undoDescription && canRedo == other.canRedo
            && redoDescription == other.redoDescription && dirty == other.dirty;
    }
};

CachedStatus cachedStatusOf(const RemoteUndoManager& manager)
{
    return {manager.canUndo(), manager.getUndoDescription(), manager.canRedo(), manager.getRedoDescription(),
            manager.isDirty()};
}

// Lets gtest print both sides when an EXPECT_EQ on CachedStatus fails; the bools print as 0 or 1.
std::ostream& operator<<(std::ostream& out, const CachedStatus& status)
{
    return out << "{undo " << status.canUndo << " '" << status.undoDescription << "', redo " << status.canRedo
               << " '" << status.redoDescription << "', dirty " << status.dirty << "}";
}

// What a proxy holds while no accepted status has reached it: nothing to undo or redo, empty
// descriptions, not dirty.
const CachedStatus kInitialStatus{false, "", false, "", false};

class RemoteUndoManagerTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // Every test starts with this client connected and subscribed, so publications for its
        // proxies reach them.
        connectAndSubscribe(*client);
    }

    Pelmora::Simulator::SimulatedUndoService& undoService()
    {
        // Histories set on this service are published to subscribed proxies, which is how
        // publishAndWait reaches the listener.
        return *instrument.findService<Pelmora::Simulator::SimulatedUndoService>();
    }

    std::size_t requests(const char* method) { return instrument.requestCount(kUndoService, method); }

    // Waits until the instrument has seen count requests of the method.
    void expectRequests(const char* method, std::size_t count)
    {
        // The method name is streamed so that a failed wait names the method.
        EXPECT_TRUE(instrument.waitForRequests(kUndoService, method, count, kGenerousWait)) << method;
    }

    // Publishes a history and waits until the proxy's listener has heard it.
    void publishAndWait(std::int64_t id, const UndoHistory& history, const ChangeCounter& counter)
    {
        // Read before the history is set, so the wait is for one broadcast more than already
        // heard: with 2 heard it waits for 3.
        const int before = counter.count();
        undoService().setHistory(id, history);
        ASSERT_TRUE(counter.waitFor(before + 1));
    }
};

TEST_F(RemoteUndoManagerTest, OneProxyPerIdWhileHeldAndANewOneWithItsOwnStatusAfterwards)
{
    auto first = RemoteUndoManager::getOrCreate(client.get(), kManager);
    auto second = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(requests("GetStatus"), 1u);

    auto other = RemoteUndoManager::getOrCreate(client.get(), kOtherManager);
    EXPECT_NE(other, first);
    EXPECT_EQ(requests("GetStatus"), 2u);

    // Once both handles are gone the next getOrCreate makes a new proxy, which sends the third
    // GetStatus.
    first.reset();
    second.reset();
    auto again = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ASSERT_TRUE(again);
    EXPECT_EQ(requests("GetStatus"), 3u);
}

TEST_F(RemoteUndoManagerTest, CreationCachesTheStatusOnlyWhenTheInstrumentAnswersOk)
{
    // Undo entries A then B, redo entry C, dirty: the expected status names the last undo entry,
    // "Edit B", and the one redo entry, "Edit C".
    undoService().addUndoManager(kManager, UndoHistory{{"Edit A", "Edit B"}, {"Edit C"}, true});
    struct Case {
        const char* name;
        std::int64_t id;
        // Answered together with the status the instrument holds.
        std::optional<int> forcedResult;
        CachedStatus expected;
    } cases[] = {
        {"known history", kManager, std::nullopt, {true, "Edit B", true, "Edit C", true}},
        {"unknown id", kUnknownManager, std::nullopt, kInitialStatus},
        {"failure beside a status", kManager, NebuProtocolMessage::RESULT_GENERIC_FAILURE, kInitialStatus},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set on every case, nullopt included, so a forced failure never carries into a later
        // case; with ForcedWork::Normal the status still comes beside the failure code and must be
        // ignored.
        undoService().knobs().setForcedResult("GetStatus", testCase.forcedResult, ForcedWork::Normal);
        auto manager = RemoteUndoManager::getOrCreate(client.get(), testCase.id);
        ASSERT_TRUE(manager);
        EXPECT_EQ(cachedStatusOf(*manager), testCase.expected);
    }
}

TEST_F(RemoteUndoManagerTest, OperationsSendTheirRequestAndThePublishedStatusReachesCacheAndListeners)
{
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ChangeCounter counter;
    manager->addChangeListener(&counter);

    // From an empty history this publishes undo "Edit A", nothing to redo, dirty.
    manager->beginNewTransaction("Edit A");
    ASSERT_TRUE(counter.waitFor(1));
    EXPECT_EQ(cachedStatusOf(*manager), (CachedStatus{true, "Edit A", false, "", true}));
    EXPECT_EQ(instrument.requests(kUndoService, "BeginNewTransaction").back()
                  .as<NebuProtocolMessage::BeginNewTransactionRequest>().action_name(),
              "Edit A");
    manager->beginNewTransaction("Edit B");
    ASSERT_TRUE(counter.waitFor(2));

    // Traced from A then B: undoing the current transaction leaves A to undo and B to redo; undo
    // leaves only A to redo; redo restores A/B; clearing the future drops B; clearing the history
    // also clears dirty.
    struct Step {
        const char* name;
        std::function<bool()> operation;
        bool answer;
        CachedStatus published;
    } steps[] = {
        {"undo current only", [&] { return manager->undoCurrentTransactionOnly(); }, true,
         {true, "Edit A", true, "Edit B", true}},
        {"undo", [&] { return manager->undo(); }, true, {false, "", true, "Edit A", true}},
        {"redo", [&] { return manager->redo(); }, true, {true, "Edit A", true, "Edit B", true}},
        {"clear future", [&] { manager->clearFutureTransactions(); return true; }, true,
         {true, "Edit A", false, "", true}},
        {"clear history", [&] { manager->clearUndoHistory(); return true; }, true, {false, "", false, "", false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step waits for exactly one more broadcast before reading the cache, so the cache is
        // compared only after that step's publication has been heard.
        const int heard = counter.count();
        EXPECT_EQ(step.operation(), step.answer);
        ASSERT_TRUE(counter.waitFor(heard + 1));
        EXPECT_EQ(cachedStatusOf(*manager), step.published);
    }

    // Both undo steps use the Undo method; only current_transaction_only tells them apart, true
    // for the first step and false for the plain undo.
    const auto undoRequests = instrument.requests(kUndoService, "Undo");
    ASSERT_EQ(undoRequests.size(), 2u);
    EXPECT_TRUE(undoRequests[0].as<NebuProtocolMessage::UndoRequest>().current_transaction_only());
    EXPECT_FALSE(undoRequests[1].as<NebuProtocolMessage::UndoRequest>().current_transaction_only());
    EXPECT_EQ(undoRequests[0].as<NebuProtocolMessage::UndoRequest>().undo_manager_id(), kManager);
    manager->removeChangeListener(&counter);
}

TEST_F(RemoteUndoManagerTest, FailedOperationsAnswerFalseAndLeaveTheCacheAlone)
{
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    // Nothing to undo or redo: the instrument answers RESULT_GENERIC_FAILURE.
    EXPECT_FALSE(manager->undo());
    EXPECT_FALSE(manager->redo());
    // Forced for every Undo from here, so undoCurrentTransactionOnly fails by the code, not by an
    // empty history.
    undoService().knobs().setForcedResult("Undo", NebuProtocolMessage::RESULT_WRONG_PARAMETER);
    EXPECT_FALSE(manager->undoCurrentTransactionOnly());
    EXPECT_EQ(cachedStatusOf(*manager), kInitialStatus);

    // For an id with no history, undo answers false and clearUndoHistory leaves the initial
    // status.
    auto unknown = RemoteUndoManager::getOrCreate(client.get(), kUnknownManager);
    EXPECT_FALSE(unknown->undo());
    unknown->clearUndoHistory();
    EXPECT_EQ(cachedStatusOf(*unknown), kInitialStatus);
}

TEST_F(RemoteUndoManagerTest, OnlyStatusPublicationsChangeTheCacheAndEachIsBroadcast)
{
    undoService().addUndoManager(kManager, UndoHistory{{"Edit A"}, {}, true});
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ChangeCounter counter;
    manager->addChangeListener(&counter);

    // Another case for the same id, then a status without its status field.
    instrument.publish(Publications::objectRenamed(kManager, "Not an undo status"));
    // The rename is not counted, but this bare status is applied: the cache falls from the Edit A
    // history set before creation to kInitialStatus, and it is the only broadcast heard.
    NebuProtocolMessage::ServerPublishMessage bare;
    bare.set_object_id(kManager);
    bare.mutable_undo_status_changed();
    instrument.publish(bare);
    ASSERT_TRUE(counter.waitFor(1));
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(cachedStatusOf(*manager), kInitialStatus);

    // setDirty holds until the next status, and tells nobody.
    manager->setDirty();
    EXPECT_TRUE(manager->isDirty());
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(requests("SetDirty"), 0u);
    publishAndWait(kManager, UndoHistory{{"Edit A"}, {}, false}, counter);
    EXPECT_FALSE(manager->isDirty());

    // The same status again is still broadcast.
    publishAndWait(kManager, UndoHistory{{"Edit A"}, {}, false}, counter);
    // One bare status plus two published histories; the second equals the first and is still
    // counted.
    EXPECT_EQ(counter.count(), 3);
    manager->removeChangeListener(&counter);
}

// Registration comes before the status is asked for, and the answer, older
// than a publication that came while it was on its way, does not overwrite it.
TEST_F(RemoteUndoManagerTest, StatusPublishedWhileTheFirstStatusIsFetchedIsKept)
{
    // The one-second delay keeps the GetStatus answer in flight while the history change is
    // published.
    instrument.setReplyDelay(kUndoService, "GetStatus", std::chrono::milliseconds(1000));
    auto made = std::async(std::launch::async, [&] { return RemoteUndoManager::getOrCreate(client.get(), kManager); });
    // Once the request is seen the proxy has been registered, so the publication scheduled next
    // reaches it before its own answer does.
    expectRequests("GetStatus", 1);
    // On the serving thread, so that the answer holds the status before.
    instrument.schedule(std::chrono::milliseconds(0),
                        [&] { undoService().setHistory(kManager, UndoHistory{{"Edit A"}, {"Edit B"}, true}); });

    // Blocks until the delayed answer, which carries the status from before; the cache must still
    // show the published A/B history.
    auto manager = made.get();
    EXPECT_EQ(cachedStatusOf(*manager), (CachedStatus{true, "Edit A", true, "Edit B", true}));
}

// Two threads that make a proxy for one id at once each make one; the cache
// names the later. The earlier one's release must not take that entry away.
TEST_F(RemoteUndoManagerTest, ReleasingTheProxyThatLostTheCacheKeepsTheOtherCached)
{
    // The delay keeps the first creation waiting on its answer while the second starts, so neither
    // finds a cached proxy and two GetStatus requests go out.
    instrument.setReplyDelay(kUndoService, "GetStatus", std::chrono::milliseconds(300));
    auto firstMade = std::async(std::launch::async, [&] { return RemoteUndoManager::getOrCreate(client.get(), kManager); });
    expectRequests("GetStatus", 1);
    auto secondMade = std::async(std::launch::async, [&] { return RemoteUndoManager::getOrCreate(client.get(), kManager); });
    expectRequests("GetStatus", 2);
    auto first = firstMade.get();
    auto second = secondMade.get();
    ASSERT_NE(first, second);

    auto cached = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ASSERT_TRUE(cached == first || cached == second);
    // Drops the proxy the cache does not name; getOrCreate must still return the cached one
    // without a third GetStatus.
    if (cached == first)
        second.reset();
    else
        first.reset();

    EXPECT_EQ(RemoteUndoManager::getOrCreate(client.get(), kManager), cached);
    EXPECT_EQ(requests("GetStatus"), 2u);
}

TEST_F(RemoteUndoManagerTest, AnotherClientGetsAProxyOfItsOwn)
{
    auto mine = RemoteUndoManager::getOrCreate(client.get(), kManager);
    // A second client has its own session, so the same id costs a second GetStatus and yields
    // another proxy.
    VendorClient second;
    connectAndSubscribe(second);
    auto theirs = RemoteUndoManager::getOrCreate(&second, kManager);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(requests("GetStatus"), 2u);
    second.disconnect();
}

TEST_F(RemoteUndoManagerTest, AProxyOfAnEndedSessionIsNeitherHandedOutNorToldNorCalling)
{
    auto old = RemoteUndoManager::getOrCreate(client.get(), kManager);
    ChangeCounter oldCounter;
    old->addChangeListener(&oldCounter);
    // Disconnecting and reconnecting starts a new session; the old proxy stays tied to the ended
    // one.
    client->disconnect();
    connectAndSubscribe(*client);

    auto fresh = RemoteUndoManager::getOrCreate(client.get(), kManager);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(requests("GetStatus"), 2u);
    ChangeCounter freshCounter;
    fresh->addChangeListener(&freshCounter);
    // Published in the new session: the fresh listener hears it, the old one does not, and the old
    // cache keeps its initial status.
    publishAndWait(kManager, UndoHistory{{"Edit A"}, {}, true}, freshCounter);
    EXPECT_EQ(oldCounter.count(), 0);
    EXPECT_EQ(cachedStatusOf(*old), kInitialStatus);

    // Calls on the old proxy return at once without sending anything to the instrument.
    EXPECT_FALSE(old->undo());
    old->beginNewTransaction("Never sent");
    EXPECT_EQ(requests("Undo"), 0u);
    EXPECT_EQ(requests("BeginNewTransaction"), 0u);
    old->removeChangeListener(&oldCounter);
    fresh->removeChangeListener(&freshCounter);
}

TEST_F(RemoteUndoManagerTest, AProxyMayOutliveItsClient)
{
    // The history exists before creation, so the cached status is filled from it and survives the
    // client's release.
    undoService().addUndoManager(kManager, UndoHistory{{"Edit A"}, {}, false});
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    client.reset();

    // With the client gone, undo answers false and clearFutureTransactions changes nothing, and no
    // Undo request is sent.
    EXPECT_FALSE(manager->undo());
    manager->clearFutureTransactions();
    EXPECT_EQ(cachedStatusOf(*manager), (CachedStatus{true, "Edit A", false, "", false}));
    manager.reset();
    EXPECT_EQ(requests("Undo"), 0u);
}

TEST_F(RemoteUndoManagerTest, WithoutASessionTheProxyKeepsTheInitialStatusAndCallsNothing)
{
    VendorClient unconnected;
    auto fromUnconnected = RemoteUndoManager::getOrCreate(&unconnected, kManager);
    auto fromNone = RemoteUndoManager::getOrCreate(nullptr, kManager);
    ASSERT_TRUE(fromUnconnected);
    ASSERT_TRUE(fromNone);
    // Without a session the proxy is not cached: each call makes another one.
    EXPECT_NE(fromUnconnected, RemoteUndoManager::getOrCreate(&unconnected, kManager));
    EXPECT_FALSE(fromUnconnected->redo());
    EXPECT_FALSE(fromNone->undo());
    EXPECT_EQ(cachedStatusOf(*fromNone), kInitialStatus);
    EXPECT_EQ(requests("GetStatus"), 0u);
    EXPECT_EQ(requests("Redo"), 0u);
}

// A silent instrument must not hold the client thread for ever: there the
// calls that have no deadline elsewhere end at the client's default time-out.
TEST_F(RemoteUndoManagerTest, CallsOnTheClientThreadEndAtTheDefaultTimeout)
{
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    // Default time-out of 300 ms; Undo and GetStatus are silenced, so both calls in the action can
    // only end by it.
    client->setDefaultTimeout(300);
    instrument.setNoReply(kUndoService, "Undo", true);
    instrument.setNoReply(kUndoService, "GetStatus", true);

    std::promise<std::pair<bool, bool>> outcome;
    std::atomic<bool> asked{false};
    ChangeCounter counter;
    // Runs inside the first broadcast; the exchange lets only one broadcast act, since a second
    // set_value on the promise would throw std::future_error.
    counter.action = [&] {
        if (asked.exchange(true))
            return;
        const bool undone = manager->undo();
        // Creating a proxy for the other id sends a GetStatus that is never answered; the proxy is
        // still made once the time-out ends the wait.
        const bool made = RemoteUndoManager::getOrCreate(client.get(), kOtherManager) != nullptr;
        outcome.set_value({undone, made});
    };
    manager->addChangeListener(&counter);
    // This publication triggers the listener and thus the calls in its action.
    undoService().setHistory(kManager, UndoHistory{{"Edit A"}, {}, false});

    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(kGenerousWait), std::future_status::ready);
    // Undo times out as false, the proxy is made, and the time-outs leave the session connected.
    EXPECT_EQ(result.get(), std::make_pair(false, true));
    ASSERT_TRUE(counter.waitFor(1));
    EXPECT_TRUE(client->isConnected());
    manager->removeChangeListener(&counter);
}

// Off the client thread the undo calls have no deadline: a lost instrument
// holds them, and the look-up of an object with an undo manager (whose proxy
// asks for the status), until the silence rule ends the session, and then
// they end at once.
TEST_F(RemoteUndoManagerTest, CallsALostInstrumentLeavesUnansweredEndWithTheSession)
{
    auto manager = RemoteUndoManager::getOrCreate(client.get(), kManager);
    // listener comes from the fixture and records connection events such as "disconnected".
    client->addConnectionListener(&listener);
    instrument.setNoReply(kUndoService, "GetStatus", true);
    instrument.setNoReply(kUndoService, "Undo", true);

    auto lookUp = std::async(std::launch::async, [&] { return client->getObjectByPath("|System Preferences"); });
    auto undone = std::async(std::launch::async, [&] { return manager->undo(); });
    // Two GetStatus requests: one from creating manager above, answered before the silence, and
    // one from the proxy made by the look-up.
    expectRequests("GetStatus", 2);
    expectRequests("Undo", 1);
    instrument.stop();
    ASSERT_TRUE(listener.waitFor("disconnected"));

    // One deadline shared by both waits, so the two calls together get kGenerousWait.
    const auto bound = std::chrono::steady_clock::now() + kGenerousWait;
    const bool ended = lookUp.wait_until(bound) == std::future_status::ready
        && undone.wait_until(bound) == std::future_status::ready;
    if (!ended)
        client.reset(); // frees the calls, so that the test can end
    ASSERT_TRUE(ended);
    // Both end with the session: the look-up yields no object and undo answers false.
    EXPECT_FALSE(lookUp.get());
    EXPECT_FALSE(undone.get());
}

// Proxies released on other threads while their publications are being
// dispatched: the client thread must never call a proxy that is gone.
TEST_F(RemoteUndoManagerTest, ReleasingProxiesWhilePublicationsArriveIsSafe)
{
    std::atomic<bool> done{false};
    // Publishes a can-undo status for kManager every 200 microseconds until done, while the main
    // thread makes and drops proxies for that id.
    std::thread publisher([&] {
        NebuProtocolMessage::UndoStatus status;
        status.set_can_undo(true);
        while (!done) {
            instrument.publish(Publications::undoStatusChanged(kManager, status));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Two hundred rounds, each creating a proxy and releasing it at once, while publications for
    // it are being dispatched.
    for (int round = 0; round < 200; ++round)
        RemoteUndoManager::getOrCreate(client.get(), kManager).reset();
    done = true;
    publisher.join();
    // The client is still connected after the churn.
    EXPECT_TRUE(client->isConnected());
}

} // namespace
