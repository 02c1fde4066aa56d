#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Pelmora {

namespace ListenerCalls {
// The listener calls of every list that run on this thread now. A thread
// inside any of them never waits in a removal: two threads inside calls of
// two lists, each removing a listener of the other's list, would otherwise
// wait for each other for ever.
inline thread_local int runningOnThisThread = 0;
} // namespace ListenerCalls

// Listener pointers (not owned) guarded by a mutex that is released around
// every callback, so a callback may add or remove listeners, or call the
// list again, without blocking. A listener removed during a call is not
// called later in it; one added during a call waits for the next call.
//
// `remove` returns at once, so a listener removed on another thread may
// still be inside its callback. `removeAndWaitForCalls` also waits for that
// callback to return; a listener that is destroyed on any thread removes
// itself that way, and must not hold a lock that a callback of this list
// takes while it does. A callback, for its part, must never wait for
// another thread: that thread may be waiting in a removal for the callback.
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
        removeLocked(listener);
    }

    // Removes every listener as `remove` does, without waiting.
    void removeAll()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (callDepth < 1) {
            listeners.clear();
            return;
        }
        std::fill(listeners.begin(), listeners.end(), nullptr);
        entriesRemoved = true;
    }

    // Removes the listener and waits until no callback to it runs on another
    // thread. A thread that is inside a listener call of any list does not
    // wait (a listener may remove itself, or another, from its callback; and
    // two calling threads removing each other's listeners would wait for
    // each other): its removal takes effect as `remove`'s does.
    void removeAndWaitForCalls(ListenerType* listener)
    {
        if (listener == nullptr)
            return;
        std::unique_lock<std::mutex> guard(lock);
        removeLocked(listener);
        if (ListenerCalls::runningOnThisThread > 0)
            return;
        callEnded.wait(guard, [&] {
            return std::none_of(running.begin(), running.end(),
                [&](const RunningCallback& each) { return each.listener == listener; });
        });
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
            CallbackScope running(*this, guard, listener);
            std::invoke(callback, listener, arguments...);
        }
    }

    // Number of listeners, counting entries emptied during a running call.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return listeners.size();
    }

    bool isEmpty() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::all_of(listeners.begin(), listeners.end(), [](const ListenerType* each) { return each == nullptr; });
    }

private:
    struct RunningCallback {
        ListenerType* listener;
        std::thread::id thread;
    };

    void removeLocked(ListenerType* listener)
    {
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

    // One callback, run with the lock released and noted meanwhile, so a
    // removal on another thread can wait for it to return.
    class CallbackScope {
    public:
        CallbackScope(LockedListenerList& owner, std::unique_lock<std::mutex>& ownerGuard, ListenerType* listener)
            : list(owner)
            , guard(ownerGuard)
        {
            list.running.push_back({ listener, std::this_thread::get_id() });
            ++ListenerCalls::runningOnThisThread;
            guard.unlock();
        }

        ~CallbackScope()
        {
            --ListenerCalls::runningOnThisThread;
            guard.lock();
            // Nested calls on this thread end first, so ours is the last entry it has.
            const auto self = std::this_thread::get_id();
            const auto entry = std::find_if(list.running.rbegin(), list.running.rend(),
                [self](const RunningCallback& each) { return each.thread == self; });
            list.running.erase(std::next(entry).base());
            list.callEnded.notify_all();
        }

        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

    private:
        LockedListenerList& list;
        std::unique_lock<std::mutex>& guard;
    };

    mutable std::mutex lock;
    std::condition_variable callEnded;
    std::vector<ListenerType*> listeners; // guarded by lock
    std::vector<RunningCallback> running; // guarded by lock; callbacks now running, on any thread
    int callDepth = 0; // guarded by lock; calls running, on any thread
    bool entriesRemoved = false; // guarded by lock; emptied entries await compaction
};

} // namespace Pelmora
