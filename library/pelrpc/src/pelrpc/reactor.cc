/*
 * Runs one thread's poll loop. Each socket and its handler sit in sockets_, matched position by
 * position with poll_items_, and timed closures sit in a map keyed by due time. Adding or removing
 * a socket only marks poll_items_ as stale. loop rebuilds the list, runs the due closures, polls
 * with a timeout that reaches to the next due time, and runs the handler of each ready socket.
 */
#include "pelrpc/reactor.h"

#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace pelrpc {

reactor::reactor() = default;

reactor::~reactor() = default;

void reactor::add_socket(std::unique_ptr<zmq::socket_t> socket, std::unique_ptr<closure> handler)
{
    sockets_.push_back({std::move(socket), std::move(handler)});
    // The new socket is polled from the next pass of loop on.
    is_dirty_ = true;
}

void reactor::remove_socket(zmq::socket_t* socket)
{
    for (auto& entry : sockets_) {
        if (entry.socket.get() != socket)
            continue;
        // The entry is emptied rather than erased, so sockets_ stays aligned by index with
        // poll_items_ during a handler pass; rebuild_poll_items drops it later.
        entry.socket.reset();
        entry.handler.reset();
        is_dirty_ = true;
        return;
    }
}

void reactor::run_closure_at(std::uint64_t time_ms, std::unique_ptr<closure> task)
{
    // Closures due in the same millisecond share one vector and run in the order they were filed.
    timed_closures_[time_ms].push_back(std::move(task));
}

bool reactor::cancel_closure_at(std::uint64_t time_ms, const closure* task)
{
    auto entry = timed_closures_.find(time_ms);
    if (entry == timed_closures_.end())
        return false;
    auto& tasks = entry->second;
    // Matching is by pointer, so the caller needs both the time it filed the closure under and the
    // closure's address.
    auto found = std::find_if(tasks.begin(), tasks.end(), [task](const auto& filed) { return filed.get() == task; });
    if (found == tasks.end())
        return false;
    tasks.erase(found);
    // Removing an empty slot keeps begin() equal to the next real due time for run_due_closures.
    if (tasks.empty())
        timed_closures_.erase(entry);
    return true;
}

void reactor::rebuild_poll_items()
{
    // Emptied entries are removed first, so each poll item's index equals its entry's index in
    // sockets_.
    sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(),
                                  [](const registered_socket& entry) { return !entry.socket; }),
                   sockets_.end());
    poll_items_.clear();
    for (const auto& entry : sockets_)
        poll_items_.push_back({entry.socket->handle(), 0, ZMQ_POLLIN, 0});
    is_dirty_ = false;
}

long reactor::run_due_closures()
{
    const std::uint64_t now = clock_ms();
    // Slots run in order of due time; at now=100 the slots 90 and 100 both run, and slot 101
    // waits.
    while (!timed_closures_.empty() && timed_closures_.begin()->first <= now) {
        // A closure may file new ones, so take the due batch out first.
        std::vector<std::unique_ptr<closure>> due = std::move(timed_closures_.begin()->second);
        timed_closures_.erase(timed_closures_.begin());
        for (const auto& task : due)
            task->run();
    }
    if (timed_closures_.empty())
        return -1;
    // This becomes the poll timeout. With the next slot at 150 and now at 100 it is 50. With
    // nothing filed it is -1, which waits without limit. It never exceeds INT_MAX.
    const std::uint64_t wait = timed_closures_.begin()->first - now;
    return wait > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<long>(wait);
}

int reactor::loop()
{
    while (!should_quit_) {
        // The list is rebuilt both before and after the due closures, because those closures may
        // add or remove sockets.
        if (is_dirty_)
            rebuild_poll_items();
        const long timeout = run_due_closures();
        // A due closure may ask to quit, and checking here avoids a poll that could block.
        if (should_quit_)
            break;
        if (is_dirty_)
            rebuild_poll_items();

        if (zmq_poll(poll_items_.data(), static_cast<int>(poll_items_.size()), timeout) < 0) {
            const int zmq_err = zmq_errno();
            GOOGLE_CHECK_NE(zmq_err, 14);
            // A terminated context ends the loop with -1; any other error, such as an interrupted
            // call, just starts another pass.
            if (zmq_err == ETERM)
                return -1;
            continue;
        }

        // The pass covers the list as it was polled, because poll_items_ is rebuilt only at the
        // top of a pass.
        const std::size_t count = poll_items_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (poll_items_[i].revents == 0)
                continue;
            poll_items_[i].revents = 0;
            // A closure may have removed this socket earlier in the pass.
            if (!sockets_[i].socket)
                continue;
            // Input readiness is reported again while a message is waiting, so a handler that
            // leaves input unread runs again on the next pass.
            sockets_[i].handler->run();
        }
    }
    return 0;
}

} // namespace pelrpc
