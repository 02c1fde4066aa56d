#include "Bonjour/HandlerThread.h"

#include "Bonjour/DnsSdLibrary.h"
#include "DiscoveryConstants.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Bonjour {

namespace {

// Serialises creation only. The destructor does not take it: it runs inside
// the shut-down sweep, under the registry's lock, which creation takes too.
std::mutex& creationLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::atomic<bool> threadDeleted { false };

int bytesWaiting(int socket)
{
    int available = 0;
    if (ioctl(socket, FIONREAD, &available) != 0)
        return 0;
    return available;
}

} // namespace

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::current = nullptr;

std::mutex& ProcessResultHandler::HandlerThread::instanceLock()
{
    // Never destroyed: releases may come during static destruction.
    static auto* lock = new std::mutex;
    return *lock;
}

void ProcessResultHandler::HandlerThread::ensureStarted()
{
    if (existingInstance() != nullptr)
        return;
    std::lock_guard<std::mutex> guard(creationLock());
    if (threadDeleted || existingInstance() != nullptr)
        return;
    auto* created = new HandlerThread;
    created->startThread(Pelmora::Thread::normalPriority, 2, Pelmora::Thread::noCpuCore);
    std::lock_guard<std::mutex> published(instanceLock());
    current = created;
}

ProcessResultHandler::HandlerThread* ProcessResultHandler::HandlerThread::existingInstance()
{
    std::lock_guard<std::mutex> guard(instanceLock());
    return current;
}

ProcessResultHandler::HandlerThread::HandlerThread()
    : Pelmora::Thread(handlerThreadName)
    , wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ProcessResultHandler::HandlerThread::~HandlerThread()
{
    threadDeleted = true;
    stopRequested = true;
    wakeUp();
    // The thread cannot be killed safely; after the report it is waited for.
    if (!stopThread(handlerThreadStopTimeoutMs))
        stopThread(-1);

    // Only now: until the thread has destroyed its last released operations
    // a release on another thread must still hand its operation over.
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        current = nullptr;
    }
    // Operations still listed belong to owners that outlive the thread; they
    // are not destroyed here.
    if (wakeFd >= 0)
        close(wakeFd);
}

void ProcessResultHandler::HandlerThread::add(ProcessResultHandler* handler, int socket)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        handler->socket = socket;
        if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
            handlers.push_back(handler);
        handler->pendingDelete = false;
    }
    wakeUp();
}

void ProcessResultHandler::HandlerThread::remove(ProcessResultHandler* handler)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (handler->socket < 0)
            return;
        std::replace(handlers.begin(), handlers.end(), handler, static_cast<ProcessResultHandler*>(nullptr));
        handler->socket = -1;
        handler->deadline.reset();
    }
    wakeUp();
}

bool ProcessResultHandler::HandlerThread::handOver(ProcessResultHandler* handler)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (!isThreadRunning() || !acceptingHandOvers)
            return false;
        handler->pendingDelete = true;
        if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
            handlers.push_back(handler);
    }
    wakeUp();
    return true;
}

void ProcessResultHandler::HandlerThread::deadlineChanged(
    ProcessResultHandler* handler, std::optional<Clock::time_point> deadline)
{
    {
        std::lock_guard<std::mutex> guard(listLock);
        handler->deadline = deadline;
    }
    wakeUp();
}

void ProcessResultHandler::HandlerThread::wakeUp()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

void ProcessResultHandler::HandlerThread::run()
{
    while (!threadShouldExit()) {
        std::unique_lock<std::mutex> guard(listLock);
        const int waitMs = servePass(guard);
        guard.unlock();
        if (threadShouldExit())
            break;
        waitForActivity(waitMs);
    }
    destroyReleased();
}

// Operations handed over but not yet destroyed have no owner left: end them
// (a registration is withdrawn only when its reference is deallocated).
// Those still owned stay with their owners.
void ProcessResultHandler::HandlerThread::destroyReleased()
{
    std::vector<ProcessResultHandler*> released;
    {
        std::lock_guard<std::mutex> guard(listLock);
        acceptingHandOvers = false;
        for (ProcessResultHandler*& handler : handlers)
            if (handler != nullptr && handler->pendingDelete) {
                released.push_back(handler);
                handler = nullptr;
            }
    }
    for (ProcessResultHandler* handler : released)
        delete handler;
}

int ProcessResultHandler::HandlerThread::servePass(std::unique_lock<std::mutex>& guard)
{
    const std::size_t count = handlers.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Read afresh: the list may have grown or changed while unlocked.
        ProcessResultHandler* handler = handlers[i];
        if (handler == nullptr)
            continue;

        if (handler->pendingDelete) {
            handlers[i] = nullptr;
            guard.unlock();
            delete handler;
            guard.lock();
            continue;
        }

        if (handler->deadline && *handler->deadline <= Clock::now()) {
            handler->deadline.reset();
            guard.unlock();
            {
                std::lock_guard<std::recursive_mutex> delivery(deliveryLock());
                handler->deadlinePassed();
            }
            guard.lock();
            if (handlers[i] != handler || handler->pendingDelete)
                continue;
        }

        if (handler->socket < 0 || bytesWaiting(handler->socket) <= 0)
            continue;

        DNSServiceRef serviceRef = handler->serviceRef;
        guard.unlock();
        {
            std::lock_guard<std::recursive_mutex> delivery(deliveryLock());
            DnsSdLibrary::functions().processResult(serviceRef);
        }
        guard.lock();
    }

    handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());

    int waitMs = handlerThreadIdleWaitMs;
    const auto now = Clock::now();
    for (ProcessResultHandler* handler : handlers) {
        if (!handler->deadline || handler->pendingDelete)
            continue;
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*handler->deadline - now).count();
        waitMs = static_cast<int>(std::clamp<long long>(remaining, 0, waitMs));
    }
    return waitMs;
}

// Sleeps until a watched socket has data, the thread is woken, or the time
// runs out. Replies are thus handled as they come rather than at the next
// periodic pass.
void ProcessResultHandler::HandlerThread::waitForActivity(int timeoutMs)
{
    std::vector<pollfd> watched;
    watched.push_back({ wakeFd, POLLIN, 0 });
    {
        std::lock_guard<std::mutex> guard(listLock);
        for (ProcessResultHandler* handler : handlers)
            if (handler != nullptr && handler->socket >= 0 && !handler->pendingDelete)
                watched.push_back({ handler->socket, POLLIN, 0 });
    }

    const int ready = poll(watched.data(), watched.size(), timeoutMs);
    if (ready <= 0)
        return;

    if ((watched[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto readBack = read(wakeFd, &count, sizeof count);
        return;
    }

    // A socket that reports readiness without any byte to read (a peer that
    // hung up) would wake every poll at once; sleep the plain idle wait
    // instead, as the thread does when it watches nothing.
    const bool anyData = std::any_of(watched.begin() + 1, watched.end(), [](const pollfd& entry) {
        return (entry.revents & POLLIN) != 0 && bytesWaiting(entry.fd) > 0;
    });
    if (anyData)
        return;

    pollfd wakeOnly { wakeFd, POLLIN, 0 };
    if (poll(&wakeOnly, 1, timeoutMs) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto readBack = read(wakeFd, &count, sizeof count);
    }
}

} // namespace Bonjour
