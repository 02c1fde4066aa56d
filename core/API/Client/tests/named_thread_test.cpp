/*
 * Tests the Thread wrapper on Linux. The areas covered are names cut to the system limit and the
 * mapping from a numeric priority to levels and nice values. Core affinity, stopping with or
 * without a bound, restarting and reporting an exception thrown from run are covered as well, as
 * are run deleting its own object and the destructor stopping a running thread. The helper
 * subclasses each model one behaviour, and Signal lets a test wait with a bound for a point inside
 * run. A test starts the thread, waits on its started signal, and only then reads the state that
 * run recorded under the mutex.
 */
#include "API/Client/Thread.h"

#include "TestSupport/BoundedWait.h"
#include "TestSupport/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Pelmora::Thread;
using Pelmora::Testing::generousWait;
using Pelmora::Testing::threadName;
using Pelmora::Testing::threadNames;
using Pelmora::Testing::waitUntil;

// A one-shot flag a test can wait on with a bound.
class Signal {
public:
    // Raised under the lock with all waiters woken. The flag stays raised until reset, so a later
    // waitFor returns at once.
    void set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        raised = true;
        changed.notify_all();
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        raised = false;
    }

    // Returns true once the flag is raised, or false when the bound passes first. The predicate
    // also covers a set that happened before the wait began.
    bool waitFor(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [this] { return raised; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

// Polls its stop flag like the client and discovery threads do.
class PollingThread : public Thread {
public:
    explicit PollingThread(const char* name)
        : Thread(name)
    {
    }

    // Stopping here with -1 waits for run to return before the members that run writes are
    // destroyed.
    ~PollingThread() override { stopThread(-1); }

    void run() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++runs;
            // Starts out true, so a restart that never ran the body cannot pass the false check in
            // the restart test.
            sawStopRequestedAtStart = threadShouldExit();
            cpusAtStart.clear();
            cpu_set_t cpus;
            // Pid 0 asks for the calling thread's own affinity, which records the cores the new
            // thread was started on.
            if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                    if (CPU_ISSET(cpu, &cpus))
                        cpusAtStart.push_back(cpu);
                }
            }
        }
        // Raised after the lock is released, so a test that has waited on started sees every field
        // set above.
        started.set();
        while (!threadShouldExit())
            sleep(1);
    }

    Signal started;
    std::mutex mutex;
    int runs = 0; // guarded by mutex
    bool sawStopRequestedAtStart = true; // guarded by mutex
    std::vector<int> cpusAtStart; // guarded by mutex
};

// Ignores the stop flag until the test releases it.
class StubbornThread : public Thread {
public:
    StubbornThread()
        : Thread("Stubborn")
    {
    }

    // release must be raised first: otherwise stopThread(-1) would wait out run's ten-minute wait.
    ~StubbornThread() override
    {
        release.set();
        stopThread(-1);
    }

    void run() override
    {
        started.set();
        // The long bound keeps run from ending until the test calls release.
        release.waitFor(10min);
    }

    Signal started;
    Signal release;
};

class OneShotThread : public Thread {
public:
    OneShotThread()
        : Thread("OneShot")
    {
    }

    void run() override { }
};

class ThrowingThread : public Thread {
public:
    ThrowingThread()
        : Thread("Throwing")
    {
    }

    // The message is checked in the report that RunThatThrowsEndsOnlyItsThreadAndIsReported
    // captures.
    void run() override { throw std::runtime_error("lost connection"); }
};

// Deletes its own object from run, then leaves its kernel id behind.
class SelfDeletingThread : public Thread {
public:
    SelfDeletingThread(std::atomic<pid_t>& kernelId, Signal& deleted)
        : Thread("SelfDeleting")
        , kernelId(kernelId)
        , deleted(deleted)
    {
    }

    void run() override
    {
        // The id is recorded before the delete, because no member may be touched afterwards.
        kernelId = getThreadId();
        // The Signal reference is copied to a local so that it stays reachable once the object,
        // and its reference member, are gone.
        Signal& done = deleted;
        delete this;
        done.set();
    }

private:
    std::atomic<pid_t>& kernelId;
    Signal& deleted;
};

bool waitUntilStopped(const Thread& thread)
{
    // Polls isThreadRunning under waitUntil's default bound.
    return waitUntil([&thread] { return !thread.isThreadRunning(); });
}

TEST(NamedThread, NamesAreCutToFifteenCharactersAndGivenToTheSystem)
{
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        { "Client", "Client" },
        { "Exactly15Chars!", "Exactly15Chars!" },
        { "TwentyCharacterName!", "TwentyCharacter" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        PollingThread thread(c.given);
        EXPECT_EQ(thread.getThreadName(), c.expected);

        ASSERT_TRUE(thread.startThread());
        ASSERT_TRUE(thread.started.waitFor(generousWait));
        // Reads the name the system holds for the kernel id, not the object's copy.
        EXPECT_EQ(threadName(thread.getThreadId()), c.expected);
    }
}

TEST(NamedThread, ClientThreadCanBeFoundByName)
{
    PollingThread thread("Client");
    // The third argument of -1 starts the thread without a core binding, as in the unbound test
    // below.
    ASSERT_TRUE(thread.startThread(5, 2, -1));
    ASSERT_TRUE(thread.started.waitFor(generousWait));

    const std::vector<std::string> names = threadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Client"), names.end());
}

TEST(NamedThread, PriorityScaleMapsToLevels)
{
    using Level = Thread::PriorityLevel;
    struct Case {
        int priority;
        Level expected;
    };
    // The expected ranges are: at most 0 is idle, 1 is lowest, 2–4 belowNormal, 5–6 normal, 7–8
    // aboveNormal, 9 highest, and 10 or more timeCritical.
    const Case cases[] = {
        { -3, Level::idle },
        { 0, Level::idle },
        { 1, Level::lowest },
        { 2, Level::belowNormal },
        { 4, Level::belowNormal },
        { 5, Level::normal },
        { 6, Level::normal },
        { 7, Level::aboveNormal },
        { 8, Level::aboveNormal },
        { 9, Level::highest },
        { 10, Level::timeCritical },
        { 99, Level::timeCritical },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Thread::priorityLevelFor(c.priority), c.expected) << "priority " << c.priority;

    // A lower nice value means a higher scheduling priority, so the values must fall as the levels
    // rise.
    EXPECT_EQ(Thread::niceValueFor(Level::normal), 0);
    EXPECT_GT(Thread::niceValueFor(Level::idle), Thread::niceValueFor(Level::lowest));
    EXPECT_LT(Thread::niceValueFor(Level::timeCritical), Thread::niceValueFor(Level::highest));
}

TEST(NamedThread, LoweringThePriorityIsAppliedToTheThread)
{
    PollingThread thread("Lowered");
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));

    // Lowering needs no privilege, so this must succeed everywhere.
    ASSERT_TRUE(thread.setPriority(1));
    // getpriority may legitimately return -1, so a cleared errno is the only sign of failure.
    errno = 0;
    // Passing a thread's kernel id with PRIO_PROCESS reads that single thread's nice value on
    // Linux.
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.getThreadId()));
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(nice, Thread::niceValueFor(Thread::PriorityLevel::lowest));
}

TEST(NamedThread, AffinityMaskHasTheCoreBitModulo32)
{
    // The mask is 1 << (core % 32): core 2 gives 4, 31 gives the top bit, and 33 wraps to core 1,
    // giving 2.
    EXPECT_EQ(Thread::affinityMaskFor(0), 1u);
    EXPECT_EQ(Thread::affinityMaskFor(2), 4u);
    EXPECT_EQ(Thread::affinityMaskFor(31), 0x80000000u);
    EXPECT_EQ(Thread::affinityMaskFor(33), 2u);
}

TEST(NamedThread, StartingOnACoreBindsTheThreadToIt)
{
    // A core this process may run on: the machine may keep it off others
    // (core 0 included).
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    int core = 0;
    // Only cores below 32 can be expressed in the 32-bit mask.
    while (core < 32 && !CPU_ISSET(core, &own))
        ++core;
    ASSERT_LT(core, 32) << "no core below 32 to bind to";

    PollingThread thread("Bound");
    ASSERT_TRUE(thread.startThread(5, 2, core));
    ASSERT_TRUE(thread.started.waitFor(generousWait));
    std::lock_guard<std::mutex> lock(thread.mutex);
    // The bound thread sees exactly that one core at start.
    EXPECT_EQ(thread.cpusAtStart, std::vector<int> { core });
}

TEST(NamedThread, WithoutACoreAffinityIsLeftAloneAndCannotBeSetLater)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);

    PollingThread thread("Unbound");
    ASSERT_TRUE(thread.startThread(5, 2, -1));
    ASSERT_TRUE(thread.started.waitFor(generousWait));
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        // Without a core, the thread keeps every core the process may use.
        EXPECT_EQ(static_cast<int>(thread.cpusAtStart.size()), CPU_COUNT(&own));
    }
    // Setting affinity later is refused for a thread started without a core.
    EXPECT_FALSE(thread.setAffinity(0));
}

TEST(NamedThread, StopEndsACooperativeThread)
{
    PollingThread thread("Stopper");
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));
    EXPECT_TRUE(thread.isThreadRunning());
    // The kernel id is nonzero only while the thread runs; after stopping it reads 0.
    EXPECT_NE(thread.getThreadId(), 0);

    EXPECT_TRUE(thread.stopThread(-1));
    EXPECT_FALSE(thread.isThreadRunning());
    EXPECT_EQ(thread.getThreadId(), 0);
    // The stop flag stays raised after stopping until the next start clears it.
    EXPECT_TRUE(thread.threadShouldExit());
}

TEST(NamedThread, StopThatTimesOutReportsAndLeavesTheThreadRunning)
{
    StubbornThread thread;
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));

    // Bounds of 0 and 20 ms give up and report false, leaving the thread running.
    EXPECT_FALSE(thread.stopThread(0));
    EXPECT_FALSE(thread.stopThread(20));
    EXPECT_TRUE(thread.isThreadRunning());

    // Once released, run returns, so the unbounded stop succeeds.
    thread.release.set();
    EXPECT_TRUE(thread.stopThread(-1));
    EXPECT_FALSE(thread.isThreadRunning());
}

TEST(NamedThread, RunThatReturnsLeavesNothingRunning)
{
    OneShotThread thread;
    ASSERT_TRUE(thread.startThread());
    // An empty run ends on its own, and waitUntilStopped confirms it.
    ASSERT_TRUE(waitUntilStopped(thread));
    EXPECT_EQ(thread.getThreadId(), 0);

    // Nothing is left to wait for, even with no time at all.
    EXPECT_TRUE(thread.stopThread(0));
}

TEST(NamedThread, RunThatThrowsEndsOnlyItsThreadAndIsReported)
{
    ThrowingThread thread;
    // Capture begins before the start, because the report is written from the new thread.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(thread.startThread());
    const bool stopped = waitUntilStopped(thread);
    // The capture is ended before the assertion, so it is closed even if the wait failed.
    const std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(thread.getThreadId(), 0);
    EXPECT_TRUE(thread.stopThread(0));
    // The report names the thread and includes the exception's message.
    EXPECT_NE(report.find("Thread \"Throwing\" ended by an exception: lost connection"), std::string::npos)
        << report;

    // The object stays usable: a restart runs the body again.
    ASSERT_TRUE(thread.startThread());
    EXPECT_TRUE(waitUntilStopped(thread));
}

TEST(NamedThread, RunMayDeleteItsOwnObject)
{
    std::atomic<pid_t> kernelId { 0 };
    Signal deleted;
    // The object is created on the heap and deleted by run itself, so the test never deletes it.
    auto* thread = new SelfDeletingThread(kernelId, deleted);
    ASSERT_TRUE(thread->startThread());
    ASSERT_TRUE(deleted.waitFor(generousWait));

    // The thread winds down after its object is gone (checked under the
    // address sanitizer); wait for the kernel to see it end.
    const pid_t id = kernelId.load();
    // The kernel id is checked until the system no longer lists the thread.
    EXPECT_TRUE(waitUntil([id] { return !Pelmora::Testing::threadExists(id); }));
}

TEST(NamedThread, RestartStopsTheOldThreadAndClearsTheStopFlag)
{
    PollingThread thread("Restarted");
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));
    const pid_t firstId = thread.getThreadId();

    // Reset so that the next waitFor waits for the second run, not the first.
    thread.started.reset();
    // Starting a running thread stops the old one first, then runs the body again with a new
    // kernel id.
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));

    std::lock_guard<std::mutex> lock(thread.mutex);
    EXPECT_EQ(thread.runs, 2);
    EXPECT_FALSE(thread.sawStopRequestedAtStart);
    EXPECT_NE(thread.getThreadId(), firstId);
}

TEST(NamedThread, RestartRefusedWhileTheOldThreadWillNotStop)
{
    StubbornThread thread;
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.started.waitFor(generousWait));
    const pid_t firstId = thread.getThreadId();

    // The restart waits its 5000 ms for the old thread before giving up.
    EXPECT_FALSE(thread.startThread());
    // The refused restart leaves the old thread as it was. The destructor then releases it and
    // stops it.
    EXPECT_TRUE(thread.isThreadRunning());
    EXPECT_EQ(thread.getThreadId(), firstId);
}

TEST(NamedThread, DestructorStopsARunningThread)
{
    Signal ended;
    class Notifying : public Thread {
    public:
        explicit Notifying(Signal& endedSignal)
            : Thread("Notifying")
            , ended(endedSignal)
        {
        }
        // Stopping in the destructor waits for run before the Signal members go away.
        ~Notifying() override { stopThread(-1); }
        void run() override
        {
            started.set();
            while (!threadShouldExit())
                sleep(1);
            ended.set();
        }
        Signal started;
        Signal& ended;
    };

    {
        Notifying thread(ended);
        ASSERT_TRUE(thread.startThread());
        ASSERT_TRUE(thread.started.waitFor(generousWait));
    }
    // 0ms suffices: the destructor waited for run to return, so ended was already raised when the
    // scope closed.
    EXPECT_TRUE(ended.waitFor(0ms));
}

TEST(NamedThread, CurrentThreadNameLookupIsNotImplemented)
{
    // This string is returned as it stands: no lookup of the current thread's name is made.
    EXPECT_EQ(Thread::getCurrentThreadName(), "name lookup not implemented");
}

} // namespace
