/*
 * Tests the listener list of ParameterDescriptor: duplicate adds and removes, changes to the list
 * while a notification runs, nested notifications, the order of deletion notices when a descriptor
 * is destroyed, and refreshRange on a modulation intensity descriptor. RecordingListener writes
 * "<name> changed|deleted <descriptor>" into one vector shared by all listeners of a test, so the
 * log shows the order across listeners. Its optional onChanged hook lets a listener act on the
 * notifying descriptor in the middle of a notification.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterDescriptorStorage.h"

namespace Pelmora {
namespace {

// Records every notification into a shared log and can act while notified.
class RecordingListener : public ParameterDescriptor::Listener {
public:
    // The log is held by reference, so each test declares it before its listeners and it must
    // outlive them.
    RecordingListener(std::string name, std::vector<std::string>& log)
        : name(std::move(name))
        , log(log)
    {
    }

    void descriptorChanged(ParameterDescriptor* descriptor) override
    {
        log.push_back(name + " changed " + descriptor->getName());
        // The hook runs after the entry is logged, so a listener's own line comes before anything
        // its hook causes.
        if (onChanged)
            onChanged(descriptor);
    }

    // Deletion notices only log; onChanged is not called from here.
    void descriptorDeleted(ParameterDescriptor* descriptor) override
    {
        log.push_back(name + " deleted " + descriptor->getName());
    }

    std::string name;
    std::vector<std::string>& log;
    std::function<void(ParameterDescriptor*)> onChanged;
};

TEST(DescriptorListener, NotifiesInRegistrationOrderOnce)
{
    std::vector<std::string> log;
    RecordingListener a("a", log);
    RecordingListener b("b", log);
    BasicParameterDescriptor descriptor("Level", 0, 10);
    descriptor.addListener(&a);
    descriptor.addListener(&b);
    // Adding a again is ignored: a is notified once, in its first position.
    descriptor.addListener(&a);
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level", "b changed Level"}));

    log.clear();
    descriptor.removeListener(&a);
    descriptor.removeListener(&a);
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"b changed Level"}));
}

TEST(DescriptorListener, RemovalDuringNotificationSkipsTheRemoved)
{
    std::vector<std::string> log;
    RecordingListener a("a", log);
    RecordingListener b("b", log);
    RecordingListener c("c", log);
    BasicParameterDescriptor descriptor("Level", 0, 10);
    descriptor.addListener(&a);
    descriptor.addListener(&b);
    descriptor.addListener(&c);
    // b comes after a, so removing it from a's hook shows that b is skipped in the same pass while
    // c is still reached.
    a.onChanged = [&](ParameterDescriptor* notifier) { notifier->removeListener(&b); };
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level", "c changed Level"}));

    log.clear();
    a.onChanged = nullptr;
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level", "c changed Level"}));
}

TEST(DescriptorListener, ListenerMayRemoveItselfAndAddOthers)
{
    std::vector<std::string> log;
    RecordingListener a("a", log);
    RecordingListener late("late", log);
    BasicParameterDescriptor descriptor("Level", 0, 10);
    descriptor.addListener(&a);
    a.onChanged = [&](ParameterDescriptor* notifier) {
        notifier->removeListener(&a);
        notifier->addListener(&late);
    };
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    // A listener added during a notification waits for the next one.
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level"}));

    log.clear();
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"late changed Level"}));
}

TEST(DescriptorListener, NestedNotificationReachesEveryone)
{
    std::vector<std::string> log;
    RecordingListener a("a", log);
    RecordingListener b("b", log);
    BasicParameterDescriptor descriptor("Level", 0, 10);
    descriptor.addListener(&a);
    descriptor.addListener(&b);
    bool nested = false;
    a.onChanged = [&](ParameterDescriptor* notifier) {
        // The flag stops the inner notification from re-entering this hook, which would otherwise
        // recurse without end.
        if (nested)
            return;
        nested = true;
        notifier->removeListener(&b);
        notifier->notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    };
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    // Both the inner pass and the rest of the outer one skip the removed b, so only a's two lines
    // appear.
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level", "a changed Level"}));

    log.clear();
    descriptor.notifyListeners(&ParameterDescriptor::Listener::descriptorChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"a changed Level"}));
}

TEST(DescriptorListener, DestructionTellsTheIntensityListenersFirst)
{
    std::vector<std::string> log;
    RecordingListener owner("owner", log);
    RecordingListener second("second", log);
    RecordingListener intensityListener("intensity", log);
    {
        // true makes the descriptor modulatable, giving it an intensity descriptor with listeners
        // of its own.
        BasicParameterDescriptor descriptor("Pitch", -64, 63, ParameterDescriptor::NumericInt, true);
        descriptor.addListener(&owner);
        descriptor.addListener(&second);
        descriptor.getModulationIntensityDescriptor()->addListener(&intensityListener);
    }
    // Leaving the scope destroys the descriptor: the intensity's listeners hear first, then the
    // descriptor's own in registration order.
    EXPECT_EQ(log, (std::vector<std::string>{"intensity deleted Pitch Modulation Intensity", "owner deleted Pitch",
                       "second deleted Pitch"}));
}

TEST(DescriptorListener, StorageIsStillNamedWhenItTellsItsDeletion)
{
    std::vector<std::string> log;
    RecordingListener listener("l", log);
    {
        NebuProtocolMessage::ParameterDescriptor message;
        message.set_name("Remote");
        ParameterDescriptorStorage storage;
        storage.setFromMessage(message);
        // The deletion notice reads the name through getName, so the expected line checks that the
        // message's name is still held while the storage is destroyed.
        storage.addListener(&listener);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"l deleted Remote"}));
}

TEST(DescriptorListener, RefreshRangeRecomputesAndNotifies)
{
    class MovingParent : public IntParameterDescriptor {
    public:
        MovingParent()
            : IntParameterDescriptor("Moving")
        {
        }
        int32_t getMinimum() const override { return minimum; }
        int32_t getMaximum() const override { return maximum; }
        int32_t minimum = 0;
        int32_t maximum = 10;
    };
    std::vector<std::string> log;
    RecordingListener listener("l", log);
    MovingParent parent;
    // Built from a parent of 0..10, the intensity starts at -10..10.
    ModulationIntensityParameterDescriptor intensity(&parent);
    intensity.addListener(&listener);
    EXPECT_EQ(intensity.getMaximum(), 10);

    parent.maximum = 100;
    // The range is computed when the intensity is built, so a later change to the parent is not
    // seen until refreshRange.
    EXPECT_EQ(intensity.getMaximum(), 10);
    intensity.refreshRange();
    // refreshRange recomputes from the new parent maximum 100 and notifies the listener once.
    EXPECT_EQ(intensity.getMinimum(), -100);
    EXPECT_EQ(intensity.getMaximum(), 100);
    EXPECT_EQ(log, (std::vector<std::string>{"l changed Moving Modulation Intensity"}));
    // Removing the listener before scope exit keeps the intensity's deletion notice out of the
    // log.
    intensity.removeListener(&listener);
}

} // namespace
} // namespace Pelmora
