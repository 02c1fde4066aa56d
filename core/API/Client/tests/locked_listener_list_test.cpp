#include "API/Client/LockedListenerList.h"

#include "TestSupport/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// A listener that may be destroyed right after its removal: its call
// writes to it after running, so a call to a destroyed listener, or one
// that outlives its removal, is a use after its end.
class Counting : public Listener {
public:
    void valuesChanged(const std::vector<std::pair<int, int>>&) override
    {
        if (onCall)
            onCall();
        ++calls;
    }

    std::function<void()> onCall;
    std::atomic<int> calls { 0 };
};

// Two threads, each inside a call of its own list, each removing the
// listener that the other is running: neither may wait for the other.
TEST(ListenerLists, CallsOfTwoListsThatRemoveEachOthersListenersBothEnd)
{
    struct Scene {
        LockedListenerList<Listener> first;
        LockedListenerList<Listener> second;
        Counting inFirst;
        Counting inSecond;
        std::atomic<int> entered { 0 };
        std::atomic<int> ended { 0 };
    };
    // Left behind if the threads never end, so that they use nothing freed.
    auto* scene = new Scene;
    scene->first.add(&scene->inFirst);
    scene->second.add(&scene->inSecond);
    auto meetThenRemove = [scene](LockedListenerList<Listener>& other, Counting& running) {
        return [scene, &other, &running] {
            ++scene->entered;
            Pelmora::Testing::waitUntil([scene] { return scene->entered.load() == 2; });
            other.removeAndWaitForCalls(&running);
        };
    };
    scene->inFirst.onCall = meetThenRemove(scene->second, scene->inSecond);
    scene->inSecond.onCall = meetThenRemove(scene->first, scene->inFirst);
    auto call = [scene](LockedListenerList<Listener>& list) {
        return std::thread([scene, &list] {
            list.call(&Listener::valuesChanged, std::vector<std::pair<int, int>> {});
            ++scene->ended;
        });
    };
    std::thread one = call(scene->first);
    std::thread two = call(scene->second);

    const bool bothEnded = Pelmora::Testing::waitUntil([scene] { return scene->ended.load() == 2; },
        std::chrono::seconds(10));
    if (!bothEnded) {
        one.detach();
        two.detach();
        FAIL() << "the two calls wait for each other";
    }
    one.join();
    two.join();
    EXPECT_TRUE(scene->first.isEmpty());
    EXPECT_TRUE(scene->second.isEmpty());
    delete scene;
}

// Removals from each kind of place, the listener destroyed right after: it
// is never called again, and a removal outside every call returns only once
// the listener's running call has returned.
TEST(ListenerLists, ListenerDestroyedRightAfterItsRemovalIsNeverUsedAgain)
{
    using List = LockedListenerList<Listener>;
    using Owned = std::unique_ptr<Counting>;
    auto callOn = [](List& list) { list.call(&Listener::valuesChanged, std::vector<std::pair<int, int>> {}); };
    auto removeAndDestroy = [](List& list, Owned& listener) {
        list.removeAndWaitForCalls(listener.get());
        listener.reset();
    };
    struct Case {
        const char* remover;
        // Adds the listener, then removes and destroys it from its place.
        std::function<void(List& list, Owned& listener)> run;
    };
    const Case cases[] = {
        { "a thread outside any call, while the listener runs on another",
            [&](List& list, Owned& listener) {
                std::atomic<bool> entered { false };
                std::atomic<bool> removing { false };
                listener->onCall = [&] {
                    entered = true;
                    Pelmora::Testing::waitUntil([&] { return removing.load(); });
                    // Long enough for a removal that does not wait to return.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                };
                list.add(listener.get());
                std::thread caller([&] { callOn(list); });
                ASSERT_TRUE(Pelmora::Testing::waitUntil([&] { return entered.load(); }));
                removing = true;
                removeAndDestroy(list, listener);
                caller.join();
            } },
        { "a call of the same list, before the listener's turn",
            [&](List& list, Owned& listener) {
                Counting remover;
                remover.onCall = [&] { removeAndDestroy(list, listener); };
                list.add(&remover);
                list.add(listener.get());
                callOn(list);
                list.remove(&remover);
            } },
        { "a call of another list, on another thread",
            [&](List& list, Owned& listener) {
                List other;
                Counting remover;
                remover.onCall = [&] { removeAndDestroy(list, listener); };
                other.add(&remover);
                list.add(listener.get());
                std::thread([&] { callOn(other); }).join();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remover);
        List list;
        Owned listener = std::make_unique<Counting>();
        c.run(list, listener);
        ASSERT_EQ(listener, nullptr);
        callOn(list);
        EXPECT_TRUE(list.isEmpty());
    }
}

} // namespace
