#pragma once

#include "Bonjour/ProcessResultHandler.h"

#include "API/Client/DeletedAtShutdown.h"
#include "API/Client/Thread.h"

#include <mutex>
#include <vector>

namespace Bonjour {

// The one "Bonjour" thread of the process: waits until a registered
// DNS-SD socket has data (or up to 1000 ms, or until woken), lets the
// library process one result per socket that has some, fires passed
// deadlines and destroys the operations whose owners have let them go.
class ProcessResultHandler::HandlerThread : public Pelmora::Thread, public Pelmora::DeletedAtShutdown {
public:
    // Creates and starts the process-wide thread on the first call; never
    // again once its deletion at shut-down has begun.
    static void ensureStarted();

    // Runs the action on the thread when it exists and has not yet ended;
    // false otherwise. Until the action returns the thread object stays, even
    // when its deletion at shut-down has begun meanwhile.
    template <class Action>
    static bool withInstance(Action&& action)
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        HandlerThread* const thread = current;
        if (thread == nullptr)
            return false;
        action(*thread);
        return true;
    }

    // The thread if it exists and has not yet ended, without creating it; for
    // the thread's own users only (tests): others use withInstance.
    static HandlerThread* existingInstance();

    ~HandlerThread() override;

    void run() override;

    void add(ProcessResultHandler* handler, int socket);
    void remove(ProcessResultHandler* handler);

    // Hands a released operation over for destruction on the thread; false
    // once the thread has destroyed its last released operations (or is not
    // running), and the caller destroys it.
    bool handOver(ProcessResultHandler* handler);

    void deadlineChanged(ProcessResultHandler* handler, std::optional<Clock::time_point> deadline);

    void wakeUp();

private:
    HandlerThread();

    // Guards the use of `current` by other threads: the destructor clears it
    // under this lock only once the thread has ended, so until then a
    // release on another thread still hands its operation over instead of
    // destroying it while the thread may be processing it.
    static std::mutex& instanceLock();
    static HandlerThread* current; // guarded by instanceLock()

    // One pass over the handlers; returns how long to wait before the next.
    int servePass(std::unique_lock<std::mutex>& guard);
    void waitForActivity(int timeoutMs);
    void destroyReleased();

    std::mutex listLock;
    // Registration order; not counted references. An entry may be null
    // until the end of the pass. Guarded by listLock, as are the handlers'
    // socket, pendingDelete and deadline.
    std::vector<ProcessResultHandler*> handlers;

    // Cleared, under listLock, when the thread collects the released
    // operations for the last time. Until then even a stopping thread takes
    // them: a reply may let go of its own operation while it is delivered.
    bool acceptingHandOvers = true;

    // An eventfd: set to wake the thread, read back when it wakes.
    int wakeFd = -1;
};

} // namespace Bonjour
