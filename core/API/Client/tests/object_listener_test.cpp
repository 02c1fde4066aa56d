// Object listeners: registration, notification while listeners come and go,
// nesting, a throwing listener, and the last word of a destroyed object.
#include "LocalObject.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ObjectTest {
namespace {

// Writes "<name>:<what>" into a shared log and can act while notified.
class LoggingListener : public Pelmora::Object::Listener {
public:
    // Holds the log by reference, so the listener must not outlive the vector it writes to; the
    // fixture declares that vector before its listeners for this reason.
    LoggingListener(std::string listenerName, std::vector<std::string>& sharedLog)
        : name(std::move(listenerName))
        , log(sharedLog)
    {
    }

    void objectValueChanged(Pelmora::Object*) override
    {
        // The entry is written before the hook runs, so anything the hook sets off (a nested
        // notification, a removal) shows up after this listener's own line.
        log.push_back(name + ":changed");
        if (onChanged)
            onChanged();
    }

    void objectDeleted(Pelmora::Object*) override { log.push_back(name + ":deleted"); }

    void childrenRearranged(Pelmora::Object*, const std::vector<int>& order) override
    {
        // push_back copies the vector it is handed, so a later change to the caller's vector does
        // not alter what was recorded here.
        orders.push_back(order);
        if (onRearranged)
            onRearranged();
    }

    std::string name;
    std::vector<std::string>& log;
    // Empty by default; the if around each call skips an unset hook, and the tests set a hook back
    // to nullptr to stop it.
    std::function<void()> onChanged;
    std::function<void()> onRearranged;
    std::vector<std::vector<int>> orders;
};

class ObjectListenerTest : public ::testing::Test {
public:
    // Clears the shared log, sends one value-changed notification and returns a copy of just the
    // lines that notification produced.
    std::vector<std::string> notifyChanged(LocalObject& target)
    {
        log.clear();
        target.notifyValueChanged(2);
        return log;
    }

    // Declared before the listeners and the object because members are built in declaration order
    // and destroyed in reverse: the object goes first and its deletion notice still reaches live
    // listeners and a live log.
    std::vector<std::string> log;
    LoggingListener first{"first", log};
    LoggingListener second{"second", log};
    LoggingListener third{"third", log};
    // Destroyed before the listeners it tells.
    LocalObject object{"A", "|A"};
};

using Log = std::vector<std::string>;

TEST_F(ObjectListenerTest, RegistersEachListenerOnceInOrder)
{
    object.addListener(&first);
    object.addListener(&second);
    // A second add of the same listener leaves one entry, so first is told only once below.
    object.addListener(&first);
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed", "second:changed"}));

    object.removeListener(&first);
    EXPECT_EQ(notifyChanged(object), (Log{"second:changed"}));
    // Removing a listener that was never added changes nothing.
    object.removeListener(&third);
    EXPECT_EQ(notifyChanged(object), (Log{"second:changed"}));
}

TEST_F(ObjectListenerTest, RemovalsAndAdditionsDuringANotificationTakeEffectSafely)
{
    // during is the log of the notification in which the hook acts; after is the log of the next
    // one, with the hooks cleared, and shows who is still registered.
    struct Case {
        const char* what;
        std::function<void(ObjectListenerTest&)> arrange;
        Log during;
        Log after;
    };
    const std::vector<Case> cases = {
        {"a listener removes itself",
         [](ObjectListenerTest& t) { t.first.onChanged = [&t] { t.object.removeListener(&t.first); }; },
         {"first:changed", "second:changed", "third:changed"},
         {"second:changed", "third:changed"}},
        {"a listener removes a later one",
         [](ObjectListenerTest& t) { t.first.onChanged = [&t] { t.object.removeListener(&t.second); }; },
         {"first:changed", "third:changed"},
         {"first:changed", "third:changed"}},
        {"a listener removes every listener",
         [](ObjectListenerTest& t) { t.second.onChanged = [&t] { t.object.removeAllListeners(); }; },
         {"first:changed", "second:changed"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's object and listeners are reused; start clean.
        first.onChanged = nullptr;
        second.onChanged = nullptr;
        // Only first's and second's hooks are ever set, so only they are reset; clearing all
        // listeners lets each case start from first, second, third in that order.
        object.removeAllListeners();
        object.addListener(&first);
        object.addListener(&second);
        object.addListener(&third);
        c.arrange(*this);
        EXPECT_EQ(notifyChanged(object), c.during);
        first.onChanged = nullptr;
        second.onChanged = nullptr;
        EXPECT_EQ(notifyChanged(object), c.after);
    }
}

TEST_F(ObjectListenerTest, ListenerAddedDuringANotificationWaitsForTheNext)
{
    object.addListener(&first);
    // second is added during first's callback but is not told in that same walk.
    first.onChanged = [this] { object.addListener(&second); };
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed"}));
    first.onChanged = nullptr;
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed", "second:changed"}));
}

TEST_F(ObjectListenerTest, NestedNotificationsCompactOnlyWhenTheOuterOneEnds)
{
    LocalObject other{"B", "|B"};
    object.addListener(&first);
    object.addListener(&second);
    other.addListener(&third);
    // While object notifies, a callback changes other, whose listener
    // removes second from object: second is skipped in the outer walk.
    first.onChanged = [&] { other.notifyValueChanged(2); };
    // This removal happens one level down, inside other's notification, while object's walk is
    // still running; second is then skipped in that walk.
    third.onChanged = [&] { object.removeListener(&second); };
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed", "third:changed"}));

    first.onChanged = nullptr;
    third.onChanged = nullptr;
    // After the outer walk has ended, only first remains.
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed"}));
}

TEST_F(ObjectListenerTest, RearrangedOrderIsTheSameForEveryListener)
{
    std::vector<int> order = {2, 0, 1};
    object.addListener(&first);
    object.addListener(&second);
    // first overwrites the caller's vector during the notification, yet second still gets {2, 0,
    // 1}.
    first.onRearranged = [&] { order.assign({9, 9}); };
    object.notifyChildrenRearranged(order);
    EXPECT_EQ(first.orders, (std::vector<std::vector<int>>{{2, 0, 1}}));
    EXPECT_EQ(second.orders, (std::vector<std::vector<int>>{{2, 0, 1}}));
}

TEST_F(ObjectListenerTest, ThrowingListenerLeavesNoNotificationRunning)
{
    object.addListener(&first);
    object.addListener(&second);
    first.onChanged = [this] {
        object.removeListener(&second);
        throw std::runtime_error("listener failed");
    };
    // The exception passes out of notifyValueChanged to the caller.
    EXPECT_THROW(object.notifyValueChanged(2), std::runtime_error);

    // No notification counts as running any more: the emptied entry was
    // compacted away, and a removal now erases at once.
    EXPECT_EQ(object.countListenerEntries(), 1u);
    first.onChanged = nullptr;
    EXPECT_EQ(notifyChanged(object), (Log{"first:changed"}));
    object.addListener(&third);
    object.removeListener(&first);
    // Still one entry after the removal: with no notification running it is erased at once, not
    // left as an empty slot.
    EXPECT_EQ(object.countListenerEntries(), 1u);
    EXPECT_EQ(notifyChanged(object), (Log{"third:changed"}));
}

TEST_F(ObjectListenerTest, DestroyedObjectTellsEachListenerOnce)
{
    auto doomed = std::make_unique<LocalObject>("D", "|D");
    doomed->addListener(&first);
    doomed->addListener(&second);
    // first is registered twice but, as the log below shows, is told of the deletion once, in
    // registration order.
    doomed->addListener(&first);
    log.clear();
    doomed.reset();
    EXPECT_EQ(log, (Log{"first:deleted", "second:deleted"}));
}

} // namespace
} // namespace ObjectTest
