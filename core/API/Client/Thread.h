#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/types.h>

namespace Pelmora {

// A named thread with a cooperative stop flag, a priority on a scale of
// 0 to 10 (5 is normal) and an optional CPU core. Derived classes supply
// `run`, which must poll `stopRequested` (or `threadShouldExit`) often
// enough to end within the stop time-out. Start, stop and destruction are
// meant to be driven by one controlling thread at a time.
class Thread {
public:
    // Levels of the 0..10 scale, valued as the customary thread priority
    // levels (idle -15 to time-critical 15); niceValueFor maps them to Linux.
    enum class PriorityLevel {
        idle = -15,
        lowest = -2,
        belowNormal = -1,
        normal = 0,
        aboveNormal = 1,
        highest = 2,
        timeCritical = 15,
    };

    static constexpr std::size_t maxNameLength = 15;
    static constexpr int normalPriority = 5;
    static constexpr int noCpuCore = -1;
    static constexpr int restartStopTimeoutMs = 5000;
    static constexpr int destructorStopTimeoutMs = 5000;

    explicit Thread(const char* name);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() = 0;

    // Stops a running thread first (up to 5000 ms). Returns false when that
    // thread would not stop, in which case no new thread is started, or when
    // the new thread could not be created.
    bool startThread(int priority = normalPriority, int unused = 2, int cpuCore = noCpuCore);

    // Sets the stop flag and waits up to timeoutMs for the thread to end (a
    // negative time-out waits without limit). A thread cannot be killed
    // safely: one that is still running afterwards stays running, is
    // reported on stderr, and the result is false.
    bool stopThread(int timeoutMs);

    bool isThreadRunning() const;

    // Best effort: raising a priority above normal needs privileges the
    // process may not have; the result says whether it was applied.
    bool setPriority(int priority, int unused = 0);

    // False at once when the thread was started without a CPU core;
    // otherwise binds the running thread to the given core.
    bool setAffinity(int cpuCore);

    const std::string& getThreadName() const { return name; }

    // Kernel thread id of the running thread, 0 when none runs.
    pid_t getThreadId() const { return state->threadId.load(); }

    bool threadShouldExit() const { return stopRequested.load(); }

    static void sleep(int milliseconds);
    static void sleepMicroseconds(int microseconds);
    static void yield();

    // Names the calling thread; names longer than 15 characters are cut.
    static void setCurrentThreadName(const char* threadName);
    static void setCurrentThreadName(const std::string& threadName);
    static std::string getCurrentThreadName();

    static PriorityLevel priorityLevelFor(int priority);
    static int niceValueFor(PriorityLevel level);
    static std::uint32_t affinityMaskFor(int cpuCore);

    // The forms that act on any thread: priority by kernel thread id
    // (Linux schedules threads by it), affinity by pthread handle.
    static bool setPriority(pid_t kernelThreadId, int priority, int unused);
    static bool setAffinity(pthread_t thread, int cpuCore);

protected:
    std::atomic<bool> stopRequested { false };

private:
    // Shared with the running thread, which may still record its end after
    // a run that deleted its own object has returned.
    struct RunState {
        std::mutex mutex;
        std::condition_variable changed;
        bool active = false; // guarded by mutex; from start until run returns
        bool started = false; // guarded by mutex; the thread has recorded its id
        bool handedOver = false; // guarded by mutex; startThread is done with the object, run may begin
        std::atomic<pid_t> threadId { 0 };
    };

    void threadEntry(std::shared_ptr<RunState> runState);
    bool waitForThreadToEnd(int timeoutMs);

    const std::string name;
    std::atomic<int> cpuCore { noCpuCore };
    int startPriority = normalPriority; // written before the thread is created, read by it

    // Owned by the controlling side (start, stop, destructor); the running
    // thread never touches it, so joins never race with the thread's end.
    std::thread threadHandle;

    const std::shared_ptr<RunState> state = std::make_shared<RunState>();
};

} // namespace Pelmora
