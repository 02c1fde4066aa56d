#include "API/Client/LockedListenerList.h"

#include "TestSupport/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Pelmora::LockedListenerList;

class Listener {
public:
    virtual ~Listener() = default;
    virtual void valuesChanged(const std::vector<std::pair<int, int>>& values) = 0;
};

// Records its calls into a shared journal and may act during a call.
class Recorder : public Listener {
public:
    Recorder(std::string recorderName, std::vector<std::string>& sharedJournal)
        : name(std::move(recorderName))
        , journal(sharedJournal)
    {
    }

    void valuesChanged(const std::vector<std::pair<int, int>>& values) override
    {
        journal.push_back(name + ":" + std::to_string(values.size()));
        if (onCall)
            onCall();
    }

    std::string name;
    std::vector<std::string>& journal;
    std::function<void()> onCall;
};

class ListenerList : public ::testing::Test {
protected:
    void callAll(std::size_t valueCount = 1)
    {
        const std::vector<std::pair<int, int>> values(valueCount, { 1, 2 });
        list.call(&Listener::valuesChanged, values);
    }

    std::vector<std::string> takeJournal() { return std::exchange(journal, {}); }

    std::vector<std::string> journal;
    Recorder a { "a", journal };
    Recorder b { "b", journal };
    Recorder c { "c", journal };
    LockedListenerList<Listener> list;
};

TEST_F(ListenerList, CallOnAnEmptyListCallsNothing)
{
    callAll();
    EXPECT_TRUE(journal.empty());
    // The depth is back to 0: a removal now erases at once.
    list.add(&a);
    list.remove(&a);
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(ListenerList, CallsEachListenerOnceInOrderWithTheArguments)
{
    list.add(&a);
    list.add(&b);
    list.add(&a);
    list.remove(&c);
    callAll(3);
    EXPECT_EQ(takeJournal(), (std::vector<std::string> { "a:3", "b:3" }));

    list.remove(&a);
    EXPECT_EQ(list.size(), 1u);
    callAll();
    EXPECT_EQ(takeJournal(), std::vector<std::string> { "b:1" });
}

TEST_F(ListenerList, AcceptsAnyCallableTakingTheListener)
{
    list.add(&a);
    std::vector<Listener*> seen;
    list.call([&seen](Listener* listener) { seen.push_back(listener); });
    EXPECT_EQ(seen, std::vector<Listener*> { &a });
}

TEST_F(ListenerList, ListenerRemovedDuringACallIsSkippedAndCompactedAfterwards)
{
    list.add(&a);
    list.add(&b);
    list.add(&c);
    a.onCall = [this] {
        list.remove(&b);
        list.remove(&a);
        EXPECT_EQ(list.size(), 3u); // emptied in place while the call runs
    };
    callAll();
    EXPECT_EQ(takeJournal(), (std::vector<std::string> { "a:1", "c:1" }));
    EXPECT_EQ(list.size(), 1u);

    a.onCall = nullptr;
    list.add(&a);
    callAll();
    EXPECT_EQ(takeJournal(), (std::vector<std::string> { "c:1", "a:1" }));
}

TEST_F(ListenerList, ListenerAddedDuringACallWaitsForTheNextCall)
{
    list.add(&a);
    a.onCall = [this] {
        list.add(&b);
        list.add(&c);
    };
    callAll();
    EXPECT_EQ(takeJournal(), std::vector<std::string> { "a:1" });

    a.onCall = nullptr;
    callAll();
    EXPECT_EQ(takeJournal(), (std::vector<std::string> { "a:1", "b:1", "c:1" }));
}

TEST_F(ListenerList, NestedCallReachesEveryoneAndOnlyTheOuterCallCompacts)
{
    list.add(&a);
    list.add(&b);
    list.add(&c);
    bool nested = false;
    b.onCall = [&] {
        if (nested)
            return;
        nested = true;
        list.remove(&a);
        callAll(2);
        EXPECT_EQ(list.size(), 3u);
    };
    callAll();
    EXPECT_EQ(takeJournal(), (std::vector<std::string> { "a:1", "b:1", "b:2", "c:2", "c:1" }));
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(ListenerList, ThrowingCallbackLeavesTheListUsable)
{
    list.add(&a);
    list.add(&b);
    a.onCall = [this] {
        list.remove(&b);
        throw std::runtime_error("listener failed");
    };
    EXPECT_THROW(callAll(), std::runtime_error);
    EXPECT_EQ(list.size(), 1u);

    a.onCall = nullptr;
    list.remove(&a);
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(ListenerList, CallbacksRunWithoutTheLockHeld)
{
    list.add(&a);
    // Another thread adds while a callback runs; holding the lock across the
    // callback would deadlock here.
    a.onCall = [this] {
        std::thread other([this] { list.add(&b); });
        other.join();
    };
    callAll();
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(ListenerList, RemovalOnAnotherThreadWaitsForTheRunningCallback)
{
    // The listener may be destroyed right after its removal.
    std::atomic<bool> entered { false };
    std::atomic<bool> removing { false };
    std::atomic<bool> finished { false };
    list.add(&a);
    a.onCall = [&] {
        entered = true;
        Pelmora::Testing::waitUntil([&] { return removing.load(); });
        // Long enough for a removal that does not wait to return meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    std::thread caller([this] { callAll(); });
    ASSERT_TRUE(Pelmora::Testing::waitUntil([&] { return entered.load(); }));

    removing = true;
    list.removeAndWaitForCalls(&a);
    EXPECT_TRUE(finished);
    caller.join();
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(ListenerList, RemovalAndWaitFromWithinACallDoesNotWait)
{
    // Waiting there would wait for the very call that is waiting.
    list.add(&a);
    list.add(&b);
    a.onCall = [this] {
        list.removeAndWaitForCalls(&a);
        list.removeAndWaitForCalls(&b);
    };
    callAll();
    EXPECT_EQ(takeJournal(), std::vector<std::string> { "a:1" });
    EXPECT_EQ(list.size(), 0u);
}

} // namespace
