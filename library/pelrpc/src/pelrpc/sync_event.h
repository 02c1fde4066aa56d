#ifndef PELRPC_SYNC_EVENT_H
#define PELRPC_SYNC_EVENT_H

#include <condition_variable>
#include <mutex>

namespace pelrpc {

// One-shot event: once signalled it stays signalled.
class sync_event {
public:
    void signal();
    void wait();

private:
    bool ready_ = false; // guarded by mutex_
    std::mutex mutex_;
    std::condition_variable condition_;
};

} // namespace pelrpc

#endif
