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

    HandlerThread* thread = HandlerThread::instance();
    if (thread == nullptr)
        return false;

    thread->add(this, fd);
    return true;
}

void ProcessResultHandler::stop()
{
    // Without a thread nothing was ever registered.
    if (HandlerThread* thread = HandlerThread::existingInstance())
        thread->remove(this);
}

void ProcessResultHandler::setDeadline(int timeoutMs)
{
    if (HandlerThread* thread = HandlerThread::existingInstance())
        thread->deadlineChanged(this, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

void ProcessResultHandler::clearDeadline()
{
    if (HandlerThread* thread = HandlerThread::existingInstance())
        thread->deadlineChanged(this, std::nullopt);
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

    auto* thread = ProcessResultHandler::HandlerThread::instance();
    if (thread != nullptr && thread->handOver(handler))
        return;
    delete handler;
}

} // namespace Bonjour
