#include "API/Client/Thread.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include <cxxabi.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Pelmora {

namespace {

std::string cutThreadName(const char* threadName)
{
    if (threadName == nullptr)
        return {};
    std::string cut(threadName);
    if (cut.size() > Thread::maxNameLength)
        cut.resize(Thread::maxNameLength);
    return cut;
}

constexpr int cpuCoreBits = 32;

} // namespace

Thread::Thread(const char* threadName)
    : name(cutThreadName(threadName))
{
}

Thread::~Thread()
{
    stopRequested = true;
    if (!threadHandle.joinable())
        return;

    // A thread that deletes its own object cannot wait for itself.
    if (threadHandle.get_id() == std::this_thread::get_id()) {
        threadHandle.detach();
        return;
    }

    // Returning while the thread runs would free memory it still uses, and
    // killing it could leave a lock held, so after reporting we keep waiting.
    if (!waitForThreadToEnd(destructorStopTimeoutMs))
        std::fprintf(stderr, "Thread \"%s\" did not stop within %d ms; waiting for it to end\n",
            name.c_str(), destructorStopTimeoutMs);
    threadHandle.join();
}

bool Thread::startThread(int priority, int /*unused*/, int core)
{
    if (threadHandle.joinable() && !stopThread(restartStopTimeoutMs))
        return false;

    stopRequested = false;
    cpuCore = core;
    startPriority = priority;
    // Held here too: once run may begin it may delete this object, while
    // this function is still releasing the lock.
    const std::shared_ptr<RunState> runState = state;
    {
        std::lock_guard<std::mutex> lock(runState->mutex);
        runState->active = true;
        runState->started = false;
        runState->handedOver = false;
    }

    try {
        threadHandle = std::thread(&Thread::threadEntry, this, runState);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(runState->mutex);
        runState->active = false;
        return false;
    }

    // Wait until the thread has recorded its id, so that getThreadId and
    // the priority and affinity calls can be used as soon as we return; only
    // then may run begin, since it may delete this object.
    std::unique_lock<std::mutex> lock(runState->mutex);
    runState->changed.wait(lock, [&runState] { return runState->started; });
    runState->handedOver = true;
    runState->changed.notify_all();
    return true;
}

bool Thread::stopThread(int timeoutMs)
{
    stopRequested = true;
    if (!threadHandle.joinable())
        return true;

    if (threadHandle.get_id() == std::this_thread::get_id())
        return false;

    if (!waitForThreadToEnd(timeoutMs)) {
        std::fprintf(stderr, "Thread \"%s\" did not stop within %d ms\n", name.c_str(), timeoutMs);
        return false;
    }
    threadHandle.join();
    return true;
}

bool Thread::isThreadRunning() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->active;
}

bool Thread::setPriority(int priority, int unused)
{
    const pid_t id = state->threadId.load();
    if (id == 0)
        return false;
    return setPriority(id, priority, unused);
}

bool Thread::setAffinity(int core)
{
    if (cpuCore.load() == noCpuCore)
        return false;
    if (!isThreadRunning())
        return false;
    return setAffinity(threadHandle.native_handle(), core);
}

void Thread::sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Thread::sleepMicroseconds(int microseconds)
{
    // Whole milliseconds only, truncated, as the millisecond sleep allows.
    sleep(microseconds / 1000);
}

void Thread::yield()
{
    std::this_thread::yield();
}

void Thread::setCurrentThreadName(const char* threadName)
{
    const std::string cut = cutThreadName(threadName);
    pthread_setname_np(pthread_self(), cut.c_str());
}

void Thread::setCurrentThreadName(const std::string& threadName)
{
    setCurrentThreadName(threadName.c_str());
}

std::string Thread::getCurrentThreadName()
{
    return "name lookup not implemented";
}

Thread::PriorityLevel Thread::priorityLevelFor(int priority)
{
    if (priority < 1)
        return PriorityLevel::idle;
    if (priority == 1)
        return PriorityLevel::lowest;
    if (priority <= 4)
        return PriorityLevel::belowNormal;
    if (priority <= 6)
        return PriorityLevel::normal;
    if (priority <= 8)
        return PriorityLevel::aboveNormal;
    if (priority == 9)
        return PriorityLevel::highest;
    return PriorityLevel::timeCritical;
}

int Thread::niceValueFor(PriorityLevel level)
{
    switch (level) {
    case PriorityLevel::idle:
        return 19;
    case PriorityLevel::lowest:
        return 10;
    case PriorityLevel::belowNormal:
        return 5;
    case PriorityLevel::normal:
        return 0;
    case PriorityLevel::aboveNormal:
        return -5;
    case PriorityLevel::highest:
        return -10;
    case PriorityLevel::timeCritical:
        return -20;
    }
    return 0;
}

std::uint32_t Thread::affinityMaskFor(int core)
{
    // The core is taken modulo 32; the mask has that one bit set.
    const int bit = ((core % cpuCoreBits) + cpuCoreBits) % cpuCoreBits;
    return std::uint32_t(1) << bit;
}

bool Thread::setPriority(pid_t kernelThreadId, int priority, int /*unused*/)
{
    // Linux keeps a nice value per thread, addressed by its kernel id.
    const int nice = niceValueFor(priorityLevelFor(priority));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelThreadId), nice) == 0;
}

bool Thread::setAffinity(pthread_t thread, int core)
{
    const std::uint32_t mask = affinityMaskFor(core);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int bit = 0; bit < cpuCoreBits; ++bit) {
        if (mask & (std::uint32_t(1) << bit))
            CPU_SET(bit, &cpus);
    }
    return pthread_setaffinity_np(thread, sizeof(cpus), &cpus) == 0;
}

void Thread::threadEntry(std::shared_ptr<RunState> runState)
{
    setCurrentThreadName(name);
    setPriority(gettid(), startPriority, 0);
    if (cpuCore.load() != noCpuCore)
        setAffinity(pthread_self(), cpuCore.load());

    // After run nothing of the object is touched: run may have deleted it.
    const std::string threadName = name;
    {
        std::unique_lock<std::mutex> lock(runState->mutex);
        runState->threadId = gettid();
        runState->started = true;
        runState->changed.notify_all();
        runState->changed.wait(lock, [&runState] { return runState->handedOver; });
    }

    // An exception leaving a thread would end the whole process, and the
    // thread would never be seen as ended; report it and end this thread.
    try {
        run();
    } catch (abi::__forced_unwind&) {
        throw; // a cancellation must unwind the thread to its end
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Thread \"%s\" ended by an exception: %s\n", threadName.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "Thread \"%s\" ended by an unknown exception\n", threadName.c_str());
    }

    std::lock_guard<std::mutex> lock(runState->mutex);
    runState->threadId = 0;
    runState->active = false;
    runState->changed.notify_all();
}

bool Thread::waitForThreadToEnd(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto ended = [this] { return !state->active; };
    if (timeoutMs < 0) {
        state->changed.wait(lock, ended);
        return true;
    }
    return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

} // namespace Pelmora
