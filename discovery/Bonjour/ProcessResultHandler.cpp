#include "Bonjour/ProcessResultHandler.h"

#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/HandlerThread.h"
#include "DiscoveryConstants.h"

#include <cstdio>

namespace Bonjour {

std::recursive_mutex& ProcessResultHandler::deliveryLock()
{
    // Never destroyed: the "Bonjour" thread may outlive static destruction
    // when the application exits without the shut-down sweep.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

bool ProcessResultHandler::start()
{
    const int fd = serviceRef != nullptr ? DnsSdLibrary::functions().refSockFD(serviceRef) : -1;
    if (fd < 0) {
        std::fputs(serviceNotAvailableMessage, stderr);
        return false;
    }

    HandlerThread::ensureStarted();
    return HandlerThread::withInstance([this, fd](HandlerThread& thread) { thread.add(this, fd); });
}

void ProcessResultHandler::stop()
{
    // Without a thread nothing was ever registered.
    HandlerThread::withInstance([this](HandlerThread& thread) { thread.remove(this); });
}

void ProcessResultHandler::setDeadline(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HandlerThread::withInstance([this, deadline](HandlerThread& thread) { thread.deadlineChanged(this, deadline); });
}

void ProcessResultHandler::clearDeadline()
{
    HandlerThread::withInstance([this](HandlerThread& thread) { thread.deadlineChanged(this, std::nullopt); });
}

void ProcessResultHandler::deallocateServiceRef()
{
    if (serviceRef == nullptr)
        return;
    DnsSdLibrary::functions().refDeallocate(serviceRef);
    serviceRef = nullptr;
}

void retain(ProcessResultHandler* handler)
{
    handler->refCount.fetch_add(1);
}

void release(ProcessResultHandler* handler)
{
    if (handler->refCount.fetch_sub(1) != 1)
        return;

    using HandlerThread = ProcessResultHandler::HandlerThread;
    // The thread destroys the operation between two deliveries; once it has
    // ended (or when it never ran) nothing can be delivering it any more.
    HandlerThread::ensureStarted();
    bool handedOver = false;
    HandlerThread::withInstance([&](HandlerThread& thread) { handedOver = thread.handOver(handler); });
    if (!handedOver)
        delete handler;
}

} // namespace Bonjour
