#pragma once

#include "API/Client/LockedListenerList.h"

namespace Pelmora {

// Tells its listeners that it changed; what changed they ask the broadcaster
// itself. Listeners are not owned, and the destructor tells nobody. A remote
// undo manager broadcasts on the client thread ("Client").
//
// A listener must never wait for another thread in its call: that thread may
// be in removeChangeListener, waiting for this very call to return. In a
// JUCE program, a call that takes a MessageManagerLock, or waits for
// something posted to the message thread, deadlocks against a component that
// removes its listener in its destructor. Post the work with
// MessageManager::callAsync instead, and check there (a SafePointer) that the
// component still exists.
class ChangeBroadcaster {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void broadcasterChanged(ChangeBroadcaster* broadcaster) = 0;
    };

    ChangeBroadcaster() = default;
    virtual ~ChangeBroadcaster() = default;
    ChangeBroadcaster(const ChangeBroadcaster&) = delete;
    ChangeBroadcaster& operator=(const ChangeBroadcaster&) = delete;

    // Safe on any thread, also against a broadcast running on another one:
    // once removeChangeListener returns, the listener is not called again and
    // a call to it on another thread has returned, so it may be destroyed at
    // once. It waits for that call, except inside any listener call of the
    // library (where the listener may then still be running elsewhere): the
    // remover must not hold a lock that a listener takes.
    void addChangeListener(Listener* listener) { listeners.add(listener); }
    void removeChangeListener(Listener* listener) { listeners.removeAndWaitForCalls(listener); }

protected:
    // Calls every listener in the order added, on the calling thread.
    void broadcastChange() { listeners.call(&Listener::broadcasterChanged, this); }

private:
    LockedListenerList<Listener> listeners; // guarded by its own mutex
};

} // namespace Pelmora
