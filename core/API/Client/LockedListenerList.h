#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace Pelmora {

// Listener pointers (not owned) guarded by a mutex that is released around
// every callback, so a callback may add or remove listeners, or call the
// list again, without blocking. A listener removed during a call is not
// called later in it; one added during a call waits for the next call.
template <typename ListenerType>
class LockedListenerList {
public:
    LockedListenerList() = default;
    LockedListenerList(const LockedListenerList&) = delete;
    LockedListenerList& operator=(const LockedListenerList&) = delete;

    // A second add of the same listener changes nothing.
    void add(ListenerType* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
    }

    void remove(ListenerType* listener)
    {
        if (listener == nullptr)
            return;
        std::lock_guard<std::mutex> guard(lock);
        const auto entry = std::find(listeners.begin(), listeners.end(), listener);
        if (entry == listeners.end())
            return;
        // Running calls index the vector, so it keeps its shape until the
        // outermost call ends.
        if (callDepth < 1) {
            listeners.erase(entry);
            return;
        }
        *entry = nullptr;
        entriesRemoved = true;
    }

    // Invokes the callback on every listener present when the call starts,
    // in the order they were added: `callback(listener, arguments...)`, so a
    // member function of the listener interface with its arguments works as
    // well as any callable taking the listener pointer.
    template <typename Callback, typename... Arguments>
    void call(Callback&& callback, const Arguments&... arguments)
    {
        std::unique_lock<std::mutex> guard(lock);
        CallScope scope(*this, guard);
        const std::size_t bound = listeners.size();
        for (std::size_t i = 0; i < bound; ++i) {
            // Read afresh: an add during the callback may move the storage.
            ListenerType* const listener = listeners[i];
            if (listener == nullptr)
                continue;
            guard.unlock();
            std::invoke(callback, listener, arguments...);
            guard.lock();
        }
    }

    // Number of listeners, counting entries emptied during a running call.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return listeners.size();
    }

private:
    // Keeps the depth right and compacts when the outermost call ends, also
    // when a callback throws.
    class CallScope {
    public:
        CallScope(LockedListenerList& owner, std::unique_lock<std::mutex>& ownerGuard)
            : list(owner)
            , guard(ownerGuard)
        {
            ++list.callDepth;
        }

        ~CallScope()
        {
            if (!guard.owns_lock())
                guard.lock();
            if (--list.callDepth > 0 || !list.entriesRemoved)
                return;
            list.listeners.erase(std::remove(list.listeners.begin(), list.listeners.end(), nullptr),
                list.listeners.end());
            list.entriesRemoved = false;
        }

        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        LockedListenerList& list;
        std::unique_lock<std::mutex>& guard;
    };

    mutable std::mutex lock;
    std::vector<ListenerType*> listeners; // guarded by lock
    int callDepth = 0; // guarded by lock; calls running, on any thread
    bool entriesRemoved = false; // guarded by lock; emptied entries await compaction
};

} // namespace Pelmora
