#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace SessionTest {

// Counts events that listeners note on other threads, and waits for them.
// A listener notes as the last thing it does: once a waiter has seen the
// count, the listener touches the test's objects no more.
class EventCount {
public:
    void note()
    {
        // Notified under the lock, so that the count may go as soon as a
        // waiter has seen it.
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }

    int value() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    bool waitFor(int atLeast, std::chrono::milliseconds bound) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return count >= atLeast; });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int count = 0;
};

} // namespace SessionTest
