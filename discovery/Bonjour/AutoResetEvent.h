#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Bonjour {

// An event that lets one waiter through per signal and then closes again.
class AutoResetEvent {
public:
    void signal()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            signalled = true;
        }
        changed.notify_one();
    }

    // True when signalled within the time-out; a negative time-out waits
    // without limit.
    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(mutex);
        const auto isSignalled = [this] { return signalled; };
        if (timeoutMs < 0)
            changed.wait(guard, isSignalled);
        else if (!changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSignalled))
            return false;
        signalled = false;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false; // guarded by mutex
};

} // namespace Bonjour
