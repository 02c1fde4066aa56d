#pragma once

#include <cstdint>
#include <string>

#include "API/Client/LockedListenerList.h"
#include "API/Client/Variant.h"

namespace NebuProtocolMessage {
class ParameterDescriptor;
}

namespace Pelmora {

class Object;
class ParameterControlTaper;

// What values one parameter may take and how they behave: range, steps,
// clipping, text and storage forms, control taper, modulation, value groups.
class ParameterDescriptor {
public:
    // The order differs from the message's Type enumeration; the type storage
    // converter maps between them.
    enum ParameterType : int32_t {
        NumericInt = 0,
        NumericFloat = 1,
        String = 2,
        StringList = 3,
        Toggle = 4,
        DatabaseSelector = 5,
        MultisampleSelector = 6,
        ObjectAlias = 7,
        ObjectSelector = 8,
    };
    static constexpr int32_t numParameterTypes = 9;

    // Called on the thread that changes the descriptor: the client thread
    // ("Client") for a remote descriptor; descriptorDeleted on the thread
    // that destroys it. A call must never wait for another thread: that
    // thread may be in removeListener, waiting for this very call. In a JUCE
    // program, a call that takes a MessageManagerLock, or waits for something
    // posted to the message thread, deadlocks against a component that
    // removes its listener in its destructor; post the work with
    // MessageManager::callAsync, and check there that the component still
    // exists.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void descriptorChanged(ParameterDescriptor*) {}
        // The descriptor is being destroyed: drop the pointer, and do not call
        // back into it.
        virtual void descriptorDeleted(ParameterDescriptor*) {}
    };

    // The name text is not owned and must outlive the descriptor.
    explicit ParameterDescriptor(const char* name);
    virtual ~ParameterDescriptor();

    ParameterDescriptor(const ParameterDescriptor&) = delete;
    ParameterDescriptor& operator=(const ParameterDescriptor&) = delete;

    const char* getName() const { return name; }

    virtual Variant getMinimumValue() const;
    virtual Variant getMaximumValue() const;
    virtual int32_t getMinimum() const { return 0; }
    virtual int32_t getMaximum() const { return 0; }
    virtual void clipValue(Variant&) const {}
    virtual int32_t getStepSize() const { return 1; }
    virtual Variant getValueForRelativeSteps(const Variant& value, int32_t steps, bool coarseChange) const;
    virtual bool allowsUndo() const { return true; }
    virtual bool isValidValue(const Variant&) const { return true; }
    virtual ParameterType getType() const = 0;
    virtual bool canModulate() const { return false; }
    virtual ParameterDescriptor* getModulationIntensityDescriptor() const { return nullptr; }
    virtual Object* getModulationSourceObject(int32_t) const { return nullptr; }
    virtual ParameterControlTaper* getControlTaper() const { return nullptr; }
    virtual int32_t getControlMinimum() const { return getMinimum(); }
    virtual int32_t getControlMaximum() const { return getMaximum(); }
    virtual Variant convertTextToValue(const std::string& text) const = 0;
    virtual std::string convertValueToText(const Variant& value) const = 0;
    virtual int32_t getMaxTextLength() const = 0;
    virtual std::string getUnitText() const = 0;
    virtual int32_t getValueGroup(const Variant&) const { return 0; }
    virtual int32_t getNumValueGroups() const { return 0; }
    virtual const char* getValueGroupName(int32_t) const { return ""; }
    virtual Variant convertValueToStorage(const Variant& value) const { return value; }
    virtual Variant convertValueFromStorage(const Variant& stored) const { return stored; }
    // A zero-terminated array, or none.
    virtual const int32_t* getAssociatedDatabaseTypes() const { return nullptr; }
    virtual Object* getAssociatedRootObject() const { return nullptr; }
    virtual bool isAssociatedLeafObject(Object*) const { return false; }

    // position runs from 0 to 1; snapScale widens or narrows the snap grid.
    Variant getValueForControlPosition(float position, bool snap, float snapScale) const;
    float getControlPositionForValue(const Variant& value) const;

    // Adds to the message and clears nothing: fields this descriptor has no
    // answer for keep what the message held.
    void writeToMessage(NebuProtocolMessage::ParameterDescriptor& message) const;

    void addListener(Listener* listener);
    // Once this returns, a call to the listener on another thread has
    // returned and none follows, so it may be destroyed at once. A removal
    // made inside any listener call of the library does not wait (the
    // listener may then still be running elsewhere); any other must not hold
    // a lock that a listener takes in its call.
    void removeListener(Listener* listener);
    void notifyListeners(void (Listener::*operation)(ParameterDescriptor*));

protected:
    void setName(const char* newName) { name = newName; }
    // Tells every listener descriptorDeleted, once. Descriptors that own their
    // name text call it from their own destructor, so that listeners never
    // see a name that is already released.
    void announceDeletion();

private:
    const char* name;
    bool deletionAnnounced = false;
    LockedListenerList<Listener> listeners; // guarded by its own mutex
};

} // namespace Pelmora
