#pragma once

#include <dns_sd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace Bonjour {

// Base of every running DNS-SD operation (a browse, a resolve, a
// registration). It owns the operation's DNSServiceRef; the process-wide
// "Bonjour" thread delivers its replies and, once the owner lets go,
// destroys it between two deliveries, so a reference is never deallocated
// while the library is processing it.
//
// Operations are held through boost::intrusive_ptr (one owner each); the
// last release hands the operation to the thread for destruction.
class ProcessResultHandler {
public:
    class HandlerThread;

    using Clock = std::chrono::steady_clock;

    ProcessResultHandler() = default;
    virtual ~ProcessResultHandler() = default;

    ProcessResultHandler(const ProcessResultHandler&) = delete;
    ProcessResultHandler& operator=(const ProcessResultHandler&) = delete;

    // Registers the reference's socket with the "Bonjour" thread. Without a
    // DNS-SD service there is no socket: "mDNS service is not available."
    // goes to standard error and the result is false.
    bool start();

    // Withdraws the operation from the thread without destroying it.
    void stop();

    // After timeoutMs, unless cleared first, the thread calls deadlinePassed.
    void setDeadline(int timeoutMs);
    void clearDeadline();

    // Filled by the DNS-SD call that starts the operation.
    DNSServiceRef serviceRef = nullptr;

    // Held by the "Bonjour" thread while it delivers a reply or a deadline,
    // and by owners while they start, stop or drop operations and change
    // what replies change. Owners therefore never stop an operation in the
    // middle of a delivery. Recursive: replies start and stop operations.
    static std::recursive_mutex& deliveryLock();

protected:
    // Runs on the "Bonjour" thread with the delivery lock held.
    virtual void deadlinePassed() {}

    // For the derived destructors.
    void deallocateServiceRef();

private:
    friend class HandlerThread;
    friend void retain(ProcessResultHandler* handler);
    friend void release(ProcessResultHandler* handler);

    std::atomic<int> refCount { 0 };

    // The members below are guarded by the thread's list lock.
    int socket = -1; // -1 while not registered with the thread
    bool pendingDelete = false;
    std::optional<Clock::time_point> deadline;
};

void retain(ProcessResultHandler* handler);
void release(ProcessResultHandler* handler);

inline void intrusive_ptr_add_ref(ProcessResultHandler* handler)
{
    retain(handler);
}

inline void intrusive_ptr_release(ProcessResultHandler* handler)
{
    release(handler);
}

} // namespace Bonjour
