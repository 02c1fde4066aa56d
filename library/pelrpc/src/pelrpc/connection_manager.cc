/*
 * A broker thread owns every outward socket and serves one in-process router socket, over which
 * callers send commands and worker threads report. The workers run the completions, closures and
 * server requests that the broker hands them. Each calling thread reaches the broker through its
 * own dealer socket from the registry, while control commands share one socket under a mutex. Each
 * request is filed under an event id, with an optional deadline, until a reply, its expiry, a
 * close or a shutdown completes it, either straight to a blocked caller or through a worker. On
 * destruction the gate closes and a shutdown carries the count of commands sent, so the broker
 * releases the workers only once all of them have arrived.
 */
#include "pelrpc/connection_manager.h"

#include "pelrpc/closure.h"
#include "pelrpc/reactor.h"
#include "pelrpc/rpc.h"

#include <google/protobuf/stubs/logging.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace pelrpc {

namespace {

// Ends a request that can no longer reach the broker, on the caller's thread.
void complete_closed(connection_manager::response_handler& handler, direct_completion* direct)
{
    // A blocked caller finds the outcome in its completion and is woken by its event. Any other
    // caller has its handler run here with CLOSED and an empty frame list.
    if (direct) {
        direct->outcome = connection_manager::CLOSED;
        direct->ready.signal();
        return;
    }
    message_list nothing;
    handler(connection_manager::CLOSED, nothing);
}

// A command is the single byte of the frame after the empty delimiter. The values only need to be
// distinct; command_of gives 0 for an empty frame, and no case matches 0.
enum command : char {
    kSendRequest = 1,
    kConnect = 2,
    kBind = 3,
    kServerReply = 4,
    kCloseConnection = 5,
    kEndSynchronousCalls = 6,
    kShutdown = 15,
    kRunClosure = 17,
    kServerRequest = 18,
    kClientResponse = 19,
    kWorkerQuit = 31,
    kReady = 33,
    kWorkerDone = 34,
    kWorkerIdle = 35,
};

// Goes whole inside one frame from the caller to the broker, which reads it back with frame_object
// and moves the handler out. A deadline_ms of -1 means no deadline, and start_time is the caller's
// clock at sending.
struct request_record {
    std::int64_t deadline_ms;
    std::uint64_t start_time;
    response_handler handler;
    direct_completion* direct; // instead of the handler, when set
};

// Whether a call ends with its connection's end of synchronous calls: one
// that a caller blocks for, sent before that end.
bool sent_before_synchronous_end(const direct_completion* direct)
{
    return direct != nullptr && direct->sent_before_synchronous_end;
}

char command_of(const zmq::message_t& frame)
{
    return frame.size() > 0 ? *static_cast<const char*>(frame.data()) : 0;
}

// The error travels as the raw bytes of an int, and throw_if_error_frame copies them back.
void send_error_frame(zmq::socket_t& socket, int error)
{
    zmq::message_t frame(&error, sizeof error);
    send_frame(socket, frame, 0);
}

// Throws the broker's error when its answer to connect or bind carries one.
void throw_if_error_frame(message_iterator& iter)
{
    // A successful answer ends after its index or endpoint frame, so any extra frame means
    // failure. A frame shorter than an int throws EINVAL instead of the broker's code.
    if (!iter.has_more())
        return;
    const zmq::message_t& frame = iter.next();
    int error = EINVAL;
    if (frame.size() >= sizeof error)
        std::memcpy(&error, frame.data(), sizeof error);
    throw zmq::error_t(error);
}

} // namespace

// The in-process sockets through which threads reach one manager. The
// manager closes them all when it goes; a thread that ends first closes its
// own. Shared with the threads' local tables so neither outlives the other.
class thread_socket_registry {
public:
    explicit thread_socket_registry(zmq::context_t& context, std::string endpoint)
        : context_(context), endpoint_(std::move(endpoint))
    {
    }

    // The socket connects to the manager's frontend with zero linger, so closing it never waits on
    // unsent frames. The registry keeps ownership: the returned pointer stays valid only until
    // close or close_all destroys the socket.
    zmq::socket_t* open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto socket = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::dealer);
        socket->set(zmq::sockopt::linger, 0);
        socket->connect(endpoint_);
        sockets_.push_back(std::move(socket));
        return sockets_.back().get();
    }

    // A pointer not found, for instance one already dropped by close_all, is ignored.
    void close(zmq::socket_t* socket)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = std::find_if(sockets_.begin(), sockets_.end(),
                                  [socket](const auto& entry) { return entry.get() == socket; });
        if (found != sockets_.end())
            sockets_.erase(found);
    }

    // Destroys every socket still registered. From then on is_closed tells each thread's table
    // that its entry for this manager is stale.
    void close_all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        sockets_.clear();
    }

    bool is_closed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    zmq::context_t& context_;
    const std::string endpoint_;
    std::mutex mutex_;
    bool closed_ = false;                                // guarded by mutex_
    std::vector<std::unique_ptr<zmq::socket_t>> sockets_; // guarded by mutex_
};

namespace {

// This thread's sockets, one per manager it has talked to.
class local_sockets {
public:
    // When a thread ends, its sockets are handed back to their registries. A registry already
    // closed finds none of them and does nothing.
    ~local_sockets()
    {
        for (auto& entry : entries_)
            entry.registry->close(entry.socket);
    }

    // Checks the last socket used first, then searches the entries. Only when neither matches does
    // it prune dead entries and open a new socket for this thread.
    zmq::socket_t& get(const std::shared_ptr<thread_socket_registry>& registry)
    {
        if (last_ && last_->registry == registry)
            return *last_->socket;
        for (auto& entry : entries_) {
            if (entry.registry != registry)
                continue;
            last_ = &entry;
            return *entry.socket;
        }
        // Managers that are gone left their entries behind; drop them now.
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const entry& e) { return e.registry->is_closed(); }),
                       entries_.end());
        entries_.push_back({registry, registry->open()});
        // last_ is set only after the erase and push_back, because both may move the vector's
        // entries and leave any earlier pointer dangling.
        last_ = &entries_.back();
        return *last_->socket;
    }

private:
    struct entry {
        std::shared_ptr<thread_socket_registry> registry;
        zmq::socket_t* socket;
    };
    std::vector<entry> entries_;
    entry* last_ = nullptr;
};

// Each thread gets its own table, destroyed when the thread exits; that destructor is what returns
// the thread's sockets.
thread_local local_sockets this_thread_sockets;

// The broker's state, built and used on the broker thread only.
class connection_manager_thread {
public:
    // frontend_ is bound to the socket before the unique_ptr moves into the reactor, which then
    // owns it. Event ids start from a seed built from this object's address and the process id.
    connection_manager_thread(zmq::context_t& context, int worker_count,
                              std::unique_ptr<zmq::socket_t> frontend)
        : event_id_state_(internal::event_id_seed(&event_id_state_, static_cast<std::uint32_t>(getpid()))),
          context_(context),
          frontend_(*frontend),
          worker_count_(worker_count)
    {
        reactor_.add_socket(std::move(frontend),
                            std::unique_ptr<closure>(new_permanent_callback(
                                this, &connection_manager_thread::handle_frontend, &frontend_)));
    }

    // Runs before the reactor loop, because handle_frontend aborts on kReady. It blocks until each
    // worker has sent identity, empty frame and kReady, and records each one as known and idle.
    void collect_workers()
    {
        for (int i = 0; i < worker_count_; ++i) {
            message_iterator iter(frontend_);
            std::string identity = frame_to_string(iter.next());
            GOOGLE_CHECK_EQ(0, iter.next().size());
            const char command = command_of(iter.next());
            GOOGLE_CHECK_EQ(kReady, command) << "Got unexpected command " << static_cast<int>(command);
            workers_.push_back(identity);
            idle_workers_.push_back(identity);
        }
    }

    // handle_frontend asks the reactor to quit once the last worker has reported kWorkerDone.
    void run() { reactor_.loop(); }

private:
    // One call per event id in pending_responses_. forget uses expiry and expiry_time together to
    // take the filed closure back out of the reactor.
    struct pending_call {
        response_handler handler;
        direct_completion* direct = nullptr; // alive while the call is pending
        std::uint64_t connection_index = 0;
        std::uint64_t expiry_time = 0;
        const closure* expiry = nullptr; // owned by the reactor while filed
    };

    // The router prefixes the sender's identity, then come the empty delimiter, the command byte
    // and its payload. Only the commands callers count in commands_sent_ are counted: requests,
    // connects, binds, server replies and closures. Control-socket commands and worker reports are
    // not, which is what makes the shutdown count comparable.
    void handle_frontend(zmq::socket_t* socket)
    {
        message_iterator iter(*socket);
        std::string sender = frame_to_string(iter.next());
        GOOGLE_CHECK_EQ(0, iter.next().size());
        switch (command_of(iter.next())) {
        case kSendRequest:
            ++commands_received_;
            send_request(iter);
            break;
        case kConnect:
            ++commands_received_;
            connect(sender, frame_to_string(iter.next()));
            break;
        case kBind: {
            ++commands_received_;
            std::string endpoint = frame_to_string(iter.next());
            zmq::message_t handler_frame = std::move(iter.next());
            bind(sender, endpoint, frame_object<server_handler>(handler_frame));
            break;
        }
        case kServerReply: {
            ++commands_received_;
            const std::uint64_t index = frame_to_uint64(iter.next());
            // A reply for an unknown bound index is dropped. The forwarded frames begin with the
            // client's identity, so the router sends the reply back to that client.
            if (index < bound_sockets_.size())
                forward_remaining_frames(iter, *bound_sockets_[index], ZMQ_DONTWAIT);
            break;
        }
        case kCloseConnection:
            close_connection(frame_to_uint64(iter.next()));
            break;
        case kEndSynchronousCalls:
            end_synchronous_calls(frame_to_uint64(iter.next()));
            break;
        case kShutdown:
            shut_down(frame_to_uint64(iter.next()));
            break;
        case kRunClosure: {
            ++commands_received_;
            zmq::message_t& pointer = iter.next();
            begin_worker_command(kRunClosure);
            // The closure's pointer frame goes to a worker unchanged, and the worker runs the
            // closure.
            send_frame(frontend_, pointer, 0);
            break;
        }
        case kReady:
            // kReady is only expected during collect_workers, so getting it here aborts the
            // process.
            GOOGLE_CHECK(false);
            break;
        case kWorkerDone:
            workers_.erase(std::remove(workers_.begin(), workers_.end(), sender), workers_.end());
            idle_workers_.erase(std::remove(idle_workers_.begin(), idle_workers_.end(), sender),
                                idle_workers_.end());
            // The list has shrunk, so the round-robin position starts over rather than point past
            // its end. When the last worker has gone, the reactor loop is told to quit.
            next_worker_ = 0;
            if (workers_.empty())
                reactor_.set_should_quit();
            break;
        case kWorkerIdle:
            // The worker has finished a command; being on top of the stack makes it the next one
            // chosen.
            idle_workers_.push_back(std::move(sender));
            break;
        default:
            break;
        }
        // This runs after every frontend message, so the quit goes out as soon as the last counted
        // command arrives, whatever that message was.
        release_workers_when_drained();
    }

    // The call is filed before anything is sent, so that every later path (reply, expiry, close,
    // shutdown or the immediate CLOSED below) finds it. The payload frames still to be read follow
    // the record frame.
    void send_request(message_iterator& iter)
    {
        const std::uint64_t index = frame_to_uint64(iter.next());
        zmq::message_t record_frame = std::move(iter.next());
        request_record& record = frame_object<request_record>(record_frame);

        // Each request advances the state, and the new state is the event id.
        event_id_state_ = internal::next_event_id(event_id_state_);
        const std::uint64_t event_id = event_id_state_;

        pending_call call;
        call.handler = std::move(record.handler);
        call.direct = record.direct;
        call.connection_index = index;
        // For example, deadline_ms 500 with start_time 10000 gives expiry_time 10500, while
        // deadline_ms 0 gives 10000. The expiry is a permanent closure that the reactor holds
        // while it is filed.
        if (record.deadline_ms != -1) {
            // A deadline of 0 or below is due at once.
            call.expiry_time = record.deadline_ms > 0
                                   ? record.start_time + static_cast<std::uint64_t>(record.deadline_ms)
                                   : record.start_time;
            std::unique_ptr<closure> expiry(new_permanent_callback(this, &connection_manager_thread::expire, event_id));
            call.expiry = expiry.get();
            reactor_.run_closure_at(call.expiry_time, std::move(expiry));
        }
        // If the id sequence returns to an id still pending, the older call is forgotten and its
        // expiry cancelled. That call is then replaced without being completed.
        auto existing = pending_responses_.find(event_id);
        if (existing != pending_responses_.end())
            forget(existing);
        pending_responses_[event_id] = std::move(call);

        // An index past the end, or the null slot of a closed connection, ends the call as CLOSED.
        zmq::socket_t* connection = index < connections_.size() ? connections_[index] : nullptr;
        // The end of the connection's blocking calls came through another
        // socket and overtook this one, which was sent before it.
        const bool refused = sent_before_synchronous_end(record.direct) && synchronous_calls_ended_.count(index) != 0;
        if (!connection || stopping_ || refused) {
            // This completion comes after the filing, because complete looks the call up by its
            // id.
            complete(event_id, connection_manager::CLOSED, nullptr);
            return;
        }
        // The broker must never block: a connection whose queue is full drops
        // the request, and the call ends at its deadline.
        if (!send_empty_frame(*connection, ZMQ_SNDMORE | ZMQ_DONTWAIT))
            return;
        send_uint64_frame(*connection, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        forward_remaining_frames(iter, *connection, ZMQ_DONTWAIT);
    }

    // Each connect opens its own dealer socket, with IPv6 allowed and zero linger. The caller is
    // answered with sender, empty frame and the new index.
    void connect(const std::string& sender, const std::string& endpoint)
    {
        // A bad endpoint or a full context is the caller's error, not the broker's.
        std::unique_ptr<zmq::socket_t> socket;
        try {
            socket = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::dealer);
            socket->set(zmq::sockopt::linger, 0);
            socket->set(zmq::sockopt::ipv6, 1);
            socket->connect(endpoint);
        } catch (const zmq::error_t& error) {
            reply_error(sender, error.num());
            return;
        }
        // For example, the third connection gets index 2. Closing it only nulls its slot and the
        // vector never shrinks, so an index held in a handle never comes to mean another
        // connection.
        const std::uint64_t index = connections_.size();
        connections_.push_back(socket.get());
        reactor_.add_socket(std::move(socket), std::unique_ptr<closure>(new_permanent_callback(
                                                   this, &connection_manager_thread::handle_reply, index)));
        send_string_frame(frontend_, sender, ZMQ_SNDMORE);
        send_empty_frame(frontend_, ZMQ_SNDMORE);
        send_uint64_frame(frontend_, index, 0);
    }

    void bind(const std::string& sender, const std::string& endpoint, const server_handler& handler)
    {
        std::unique_ptr<zmq::socket_t> socket;
        try {
            socket = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::router);
            socket->set(zmq::sockopt::linger, 0);
            socket->set(zmq::sockopt::ipv6, 1);
            socket->bind(endpoint);
        } catch (const zmq::error_t& error) {
            reply_error(sender, error.num());
            return;
        }
        // The endpoint actually bound is read back from the socket, so a caller that binds a
        // wildcard port learns the port chosen.
        const std::string bound_endpoint = socket->get(zmq::sockopt::last_endpoint);
        const std::uint64_t index = bound_sockets_.size();
        bound_sockets_.push_back(socket.get());
        reactor_.add_socket(std::move(socket),
                            std::unique_ptr<closure>(new_permanent_callback(
                                this, &connection_manager_thread::handle_server_request, index, handler)));
        send_string_frame(frontend_, sender, ZMQ_SNDMORE);
        send_empty_frame(frontend_, ZMQ_SNDMORE);
        send_string_frame(frontend_, bound_endpoint, 0);
    }

    // A zero frame stands where connect's index or bind's endpoint would go. The error frame after
    // it is what makes the caller throw.
    void reply_error(const std::string& sender, int error)
    {
        send_string_frame(frontend_, sender, ZMQ_SNDMORE);
        send_empty_frame(frontend_, ZMQ_SNDMORE);
        send_uint64_frame(frontend_, 0, ZMQ_SNDMORE);
        send_error_frame(frontend_, error);
    }

    // A well-formed reply is an empty frame, an 8-byte event id and the reply frames; anything
    // else is dropped.
    void handle_reply(std::uint64_t index)
    {
        zmq::socket_t* connection = connections_[index];
        message_iterator iter(*connection);
        if (iter.next().size() != 0 || !iter.has_more())
            return;
        const zmq::message_t& id_frame = iter.next();
        if (id_frame.size() != sizeof(std::uint64_t))
            return;
        const std::uint64_t event_id = frame_to_uint64(id_frame);
        auto found = pending_responses_.find(event_id);
        // A peer may only answer the calls that were sent to it.
        if (found == pending_responses_.end() || found->second.connection_index != index)
            return;
        complete(event_id, connection_manager::DONE, &iter);
    }

    // The id may already be gone, completed by a reply or ended by a close.
    void expire(std::uint64_t event_id)
    {
        auto found = pending_responses_.find(event_id);
        if (found == pending_responses_.end())
            return;
        // Clearing the pointer keeps forget from cancelling the closure that is running now.
        found->second.expiry = nullptr; // no longer filed: the reactor is running it
        complete(event_id, connection_manager::DEADLINE_EXCEEDED, nullptr);
    }

    // Hands the call's handler to a worker with the outcome and, for a reply,
    // the reply's frames after its event id; the call is then forgotten. A
    // caller that blocks for the call gets the outcome itself: waking a
    // worker only to wake the caller would cost a thread hand-off.
    void complete(std::uint64_t event_id, connection_manager::status outcome, message_iterator* reply)
    {
        auto found = pending_responses_.find(event_id);
        response_handler handler = std::move(found->second.handler);
        direct_completion* const direct = found->second.direct;
        forget(found);
        if (direct) {
            // Frames and outcome are set before the signal, because the woken caller may read and
            // destroy the completion right away.
            while (reply && reply->has_more())
                direct->frames.push_back(std::move(reply->next()));
            direct->outcome = outcome;
            direct->ready.signal();
            return;
        }
        // The worker gets the handler frame, the outcome as a uint64 and then any reply frames.
        // SNDMORE goes on the outcome only when frames follow, so the message ends where it
        // should.
        begin_worker_command(kClientResponse);
        send_object_frame(frontend_, std::move(handler), ZMQ_SNDMORE);
        const bool frames_follow = reply && reply->has_more();
        send_uint64_frame(frontend_, outcome, frames_follow ? ZMQ_SNDMORE : 0);
        if (frames_follow)
            forward_remaining_frames(*reply, frontend_);
    }

    // The expiry is cancelled by its time and pointer before the erase, which invalidates the
    // iterator.
    void forget(std::map<std::uint64_t, pending_call>::iterator found)
    {
        if (found->second.expiry)
            reactor_.cancel_closure_at(found->second.expiry_time, found->second.expiry);
        pending_responses_.erase(found);
    }

    void complete_all(bool (*selects)(const pending_call&, std::uint64_t), std::uint64_t argument)
    {
        // The ids are gathered first, because complete erases from the map while the loop would
        // still be walking it.
        std::vector<std::uint64_t> selected;
        for (const auto& entry : pending_responses_)
            if (selects(entry.second, argument))
                selected.push_back(entry.first);
        for (std::uint64_t event_id : selected)
            complete(event_id, connection_manager::CLOSED, nullptr);
    }

    // Calls pending on the connection end as CLOSED first. Then the reactor drops the socket it
    // owns, and the null slot makes later requests end as CLOSED and a second close return early.
    void close_connection(std::uint64_t index)
    {
        if (index >= connections_.size() || !connections_[index])
            return;
        complete_all([](const pending_call& call, std::uint64_t wanted) { return call.connection_index == wanted; },
                     index);
        reactor_.remove_socket(connections_[index]);
        connections_[index] = nullptr;
    }

    void end_synchronous_calls(std::uint64_t index)
    {
        if (index >= connections_.size() || !connections_[index])
            return;
        // The mark catches blocking calls sent before this end that arrive through another socket
        // after it. The completion below ends those already filed; calls with a handler, and
        // blocking calls not marked as sent before the end, stay pending.
        synchronous_calls_ended_.insert(index);
        complete_all(
            [](const pending_call& call, std::uint64_t wanted) {
                return sent_before_synchronous_end(call.direct) && call.connection_index == wanted;
            },
            index);
    }

    // The manager is going and callers have handed over `commands_sent`
    // commands in all. Nobody would ever complete the calls still pending:
    // they end now, and so do the ones still on their way here.
    void shut_down(std::uint64_t commands_sent)
    {
        // From here on, new requests end as CLOSED and server requests are dropped.
        stopping_ = true;
        commands_expected_ = commands_sent;
        complete_all([](const pending_call&, std::uint64_t) { return true; }, 0);
    }

    // A worker runs its commands in order, so the quit reaches each one after
    // every completion and closure handed to it; and every command sent before
    // the manager closed has been received by then.
    void release_workers_when_drained()
    {
        // For example, if shutdown carries 40 and 38 counted commands have arrived, the workers
        // are released only after the last two arrive. Those commands came through callers'
        // sockets and can trail the shutdown sent on the control socket.
        if (!stopping_ || workers_released_ || commands_received_ < commands_expected_)
            return;
        workers_released_ = true;
        for (const std::string& worker : workers_) {
            send_string_frame(frontend_, worker, ZMQ_SNDMORE);
            send_empty_frame(frontend_, ZMQ_SNDMORE);
            send_char_frame(frontend_, kWorkerQuit, 0);
        }
    }

    // The worker gets the handler, the bound socket's index and then the router frames: the
    // client's identity, empty frame, event id and payload.
    void handle_server_request(std::uint64_t index, server_handler handler)
    {
        message_iterator iter(*bound_sockets_[index]);
        // Once shutting down, the workers have been told to quit (the last may
        // be gone already): the request is dropped and its caller's deadline ends it.
        if (stopping_)
            return;
        begin_worker_command(kServerRequest);
        send_object_frame(frontend_, std::move(handler), ZMQ_SNDMORE);
        send_uint64_frame(frontend_, index, ZMQ_SNDMORE);
        forward_remaining_frames(iter, frontend_);
    }

    // The most recently idle worker is chosen first. With none idle, workers are taken in turn and
    // the command queues behind their work. The command byte is sent with SNDMORE, so the caller
    // must send the rest of the message.
    void begin_worker_command(char code)
    {
        std::string worker;
        if (!idle_workers_.empty()) {
            worker = std::move(idle_workers_.back());
            idle_workers_.pop_back();
        } else {
            worker = workers_[next_worker_];
            if (++next_worker_ == static_cast<int>(workers_.size()))
                next_worker_ = 0;
        }
        send_string_frame(frontend_, worker, ZMQ_SNDMORE);
        send_empty_frame(frontend_, ZMQ_SNDMORE);
        send_char_frame(frontend_, code, ZMQ_SNDMORE);
    }

    std::map<std::uint64_t, pending_call> pending_responses_;
    // The last event id issued; next_event_id derives the following one from it.
    std::uint64_t event_id_state_;
    reactor reactor_;
    std::vector<zmq::socket_t*> connections_;   // owned by reactor_; null once closed
    std::set<std::uint64_t> synchronous_calls_ended_; // connections whose blocking calls were ended
    std::vector<zmq::socket_t*> bound_sockets_; // owned by reactor_
    zmq::context_t& context_;
    zmq::socket_t& frontend_; // owned by reactor_
    const int worker_count_;
    std::vector<std::string> workers_;
    std::vector<std::string> idle_workers_; // a stack: the most recently idle on top
    // The round-robin position, used only when no worker is idle.
    int next_worker_ = 0;
    bool stopping_ = false;
    bool workers_released_ = false;
    std::uint64_t commands_received_ = 0; // counted as the callers count them
    std::uint64_t commands_expected_ = 0; // valid once stopping_
};

// Runs on the broker thread. It signals the constructor only after every worker has reported
// ready, then loops until the workers have all quit.
void run_broker(zmq::context_t* context, int worker_count, std::unique_ptr<zmq::socket_t> frontend,
                sync_event* started)
{
    connection_manager_thread state(*context, worker_count, std::move(frontend));
    state.collect_workers();
    started->signal();
    state.run();
}

void serve_worker_commands(zmq::context_t* context, const std::string& frontend_endpoint,
                           connection_manager* manager)
{
    zmq::socket_t socket(*context, zmq::socket_type::dealer);
    // No receive limit, so commands queued for this worker are never dropped.
    socket.set(zmq::sockopt::rcvhwm, 0);
    socket.connect(frontend_endpoint);
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kReady, 0);

    bool quit = false;
    while (!quit) {
        message_iterator iter(socket);
        GOOGLE_CHECK_EQ(0, iter.next().size());
        switch (command_of(iter.next())) {
        case kRunClosure:
            // The closure runs here, and a one-shot closure deletes itself.
            static_cast<closure*>(frame_to_pointer(iter.next()))->run();
            break;
        case kServerRequest: {
            zmq::message_t handler_frame = std::move(iter.next());
            client_connection origin;
            origin.manager = manager;
            origin.socket_index = frame_to_uint64(iter.next());
            origin.sender = frame_to_string(iter.next());
            // A request without its delimiter or event id is skipped. origin records the client's
            // identity, the bound socket and the event id that send_reply needs to route the
            // answer.
            if (iter.next().size() != 0 || !iter.has_more())
                break;
            origin.event_id = frame_to_string(iter.next());
            frame_object<server_handler>(handler_frame)(origin, iter);
            break;
        }
        case kClientResponse: {
            zmq::message_t handler_frame = std::move(iter.next());
            // The outcome travels as a uint64, and only its low 32 bits are turned back into a
            // status.
            const auto outcome = static_cast<connection_manager::status>(frame_to_uint64(iter.next()) & 0xFFFFFFFFu);
            message_list reply;
            while (iter.has_more())
                reply.push_back(std::move(iter.next()));
            frame_object<response_handler>(handler_frame)(outcome, reply);
            break;
        }
        case kWorkerQuit:
            quit = true;
            break;
        default:
            break;
        }
        // An idle report follows every command, the quit included, and kWorkerDone comes after it.
        send_empty_frame(socket, ZMQ_SNDMORE);
        send_char_frame(socket, kWorkerIdle, 0);
    }
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kWorkerDone, 0);
}

void run_worker(zmq::context_t* context, std::string frontend_endpoint, connection_manager* manager)
{
    try {
        serve_worker_commands(context, frontend_endpoint, manager);
    } catch (const zmq::error_t& error) {
        // Only a context terminated under a live manager gets here; the broker
        // has ended then too, and nothing is left to serve.
        GOOGLE_CHECK_EQ(error.num(), ETERM) << error.what();
    }
}

} // namespace

connection_manager::connection_manager(zmq::context_t& context, int worker_count) : context_(context)
{
    // Setup order: the registry and frontend first, then the control socket, workers and broker.
    // The workers' kReady messages wait on the frontend until collect_workers reads them.
    GOOGLE_CHECK_GE(worker_count, 1);
    // ZeroMQ releases an inproc name only once the closed socket is reaped, so a
    // manager made at a freed manager's address needs a name of its own.
    static std::atomic<std::uint64_t> generation{0};
    std::ostringstream endpoint;
    // The name joins this object's address with a process-wide counter, so two managers made in
    // turn at one address still get different names.
    endpoint << "inproc://" << static_cast<const void*>(this) << '.' << generation++ << ".cm.frontend";
    frontend_endpoint_ = endpoint.str();
    thread_sockets_ = std::make_shared<thread_socket_registry>(context_, frontend_endpoint_);

    // Internal commands must never be dropped or block: no high-water marks.
    auto frontend = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::router);
    frontend->set(zmq::sockopt::linger, 0);
    frontend->set(zmq::sockopt::sndhwm, 0);
    frontend->set(zmq::sockopt::rcvhwm, 0);
    frontend->bind(frontend_endpoint_);

    control_socket_ = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::dealer);
    control_socket_->set(zmq::sockopt::linger, 0);
    control_socket_->connect(frontend_endpoint_);

    for (int i = 0; i < worker_count; ++i)
        worker_threads_.emplace_back(run_worker, &context_, frontend_endpoint_, this);

    sync_event started;
    broker_thread_ = std::thread(run_broker, &context_, worker_count, std::move(frontend), &started);
    // The constructor returns only after the broker has registered every worker.
    started.wait();
}

connection_manager::~connection_manager()
{
    std::uint64_t commands_sent = 0;
    {
        // The exclusive lock waits out every caller inside a gated method. After that, closed_
        // stops any further counted command, so commands_sent is final.
        std::unique_lock<std::shared_mutex> closing(gate_);
        closed_ = true;
        commands_sent = commands_sent_.load();
    }
    try {
        std::lock_guard<std::mutex> lock(control_mutex_);
        send_empty_frame(*control_socket_, ZMQ_SNDMORE);
        send_char_frame(*control_socket_, kShutdown, ZMQ_SNDMORE);
        send_uint64_frame(*control_socket_, commands_sent, 0);
    } catch (const zmq::error_t&) {
        // Only a terminated context refuses, and it has ended the broker and
        // the workers already.
    }
    // The broker ends after the last worker reports done, and each worker ends on its quit.
    broker_thread_.join();
    for (auto& worker : worker_threads_)
        worker.join();
    control_socket_.reset();
    // No caller uses its socket any more: every use is made under the gate.
    thread_sockets_->close_all();
}

// Used only under the shared gate while the manager is open, since close_all destroys these
// sockets.
zmq::socket_t& connection_manager::thread_socket()
{
    return this_thread_sockets.get(thread_sockets_);
}

connection_handle connection_manager::connect(const std::string& endpoint)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    if (closed_)
        throw zmq::error_t(ETERM);
    zmq::socket_t& socket = thread_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kConnect, ZMQ_SNDMORE);
    send_string_frame(socket, endpoint, 0);
    ++commands_sent_;

    // The answer comes back to this thread's own socket, because the router routes by sender
    // identity and no other thread shares that socket.
    message_iterator iter(socket);
    GOOGLE_CHECK_EQ(0, iter.next().size());
    const std::uint64_t index = frame_to_uint64(iter.next());
    throw_if_error_frame(iter);
    // The handle shares the registry, so it can later tell whether this manager has gone.
    return connection_handle{this, index, thread_sockets_};
}

std::string connection_manager::bind(const std::string& endpoint, server_handler handler)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    if (closed_)
        throw zmq::error_t(ETERM);
    zmq::socket_t& socket = thread_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kBind, ZMQ_SNDMORE);
    send_string_frame(socket, endpoint, ZMQ_SNDMORE);
    send_object_frame(socket, std::move(handler), 0);
    ++commands_sent_;

    message_iterator iter(socket);
    GOOGLE_CHECK_EQ(0, iter.next().size());
    std::string bound_endpoint = frame_to_string(iter.next());
    throw_if_error_frame(iter);
    return bound_endpoint;
}

void connection_manager::add(closure* task)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    // With the manager closed, the task runs at once on the caller's thread, after the gate is
    // released.
    if (closed_) {
        open.unlock();
        task->run();
        return;
    }
    zmq::socket_t& socket = thread_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kRunClosure, ZMQ_SNDMORE);
    send_pointer_frame(socket, task, 0);
    ++commands_sent_;
}

void connection_manager::run()
{
    // Blocks only until terminate is called; it does not wait for any connection work.
    is_terminating_.wait();
}

void connection_manager::terminate()
{
    is_terminating_.signal();
}

void connection_manager::send_request(std::uint64_t connection_index, message_list& frames, std::int64_t deadline_ms,
                                      response_handler handler, direct_completion* direct)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    if (closed_) {
        open.unlock();
        complete_closed(handler, direct);
        return;
    }
    zmq::socket_t& socket = thread_socket();
    // start_time comes from the caller's clock, so the deadline counts from this call rather than
    // from the request's arrival at the broker.
    request_record record{deadline_ms, clock_ms(), std::move(handler), direct};
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kSendRequest, ZMQ_SNDMORE);
    send_uint64_frame(socket, connection_index, ZMQ_SNDMORE);
    // The record frame ends the message when there are no payload frames.
    send_object_frame(socket, std::move(record), frames.empty() ? 0 : ZMQ_SNDMORE);
    send_message_list(socket, frames, 0);
    ++commands_sent_;
}

void connection_manager::close_connection(std::uint64_t connection_index)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    // A manager that is going closes every connection anyway.
    if (closed_)
        return;
    // Control commands share one socket, so the mutex keeps their frames from interleaving. They
    // are not counted in commands_sent_.
    std::lock_guard<std::mutex> lock(control_mutex_);
    send_empty_frame(*control_socket_, ZMQ_SNDMORE);
    send_char_frame(*control_socket_, kCloseConnection, ZMQ_SNDMORE);
    send_uint64_frame(*control_socket_, connection_index, 0);
}

void connection_manager::end_synchronous_calls(std::uint64_t connection_index)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    // A manager that is going ends every call anyway.
    if (closed_)
        return;
    std::lock_guard<std::mutex> lock(control_mutex_);
    send_empty_frame(*control_socket_, ZMQ_SNDMORE);
    send_char_frame(*control_socket_, kEndSynchronousCalls, ZMQ_SNDMORE);
    send_uint64_frame(*control_socket_, connection_index, 0);
}

void connection_manager::send_server_reply(std::uint64_t socket_index, message_list& frames)
{
    std::shared_lock<std::shared_mutex> open(gate_);
    // The caller's request went with the manager's bound sockets.
    if (closed_)
        return;
    zmq::socket_t& socket = thread_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char_frame(socket, kServerReply, ZMQ_SNDMORE);
    // The index frame ends the message when there are no reply frames.
    send_uint64_frame(socket, socket_index, frames.empty() ? 0 : ZMQ_SNDMORE);
    send_message_list(socket, frames, 0);
    ++commands_sent_;
}

void connection_handle::send_request(message_list& frames, std::int64_t deadline_ms, response_handler handler) const
{
    // Without a direct completion, the broker hands the handler to a worker.
    manager->send_request(connection_index, frames, deadline_ms, std::move(handler), nullptr);
}

void connection_handle::send_request(message_list& frames, std::int64_t deadline_ms, direct_completion& direct) const
{
    // The handler stays empty; the broker fills in the completion and signals it instead.
    manager->send_request(connection_index, frames, deadline_ms, response_handler(), &direct);
}

void connection_handle::close() const
{
    // manager_sockets can outlive the manager, so its closed flag is checked before the manager
    // pointer is used.
    if (!manager || !manager_sockets || manager_sockets->is_closed())
        return;
    try {
        manager->close_connection(connection_index);
    } catch (const zmq::error_t&) {
        // Only a terminated context refuses, and the connection went with it.
    }
}

void connection_handle::end_synchronous_calls() const
{
    if (!manager || !manager_sockets || manager_sockets->is_closed())
        return;
    try {
        manager->end_synchronous_calls(connection_index);
    } catch (const zmq::error_t&) {
        // Only a terminated context refuses, and the calls ended with it.
    }
}

void client_connection::send_reply(message_list& frames) const
{
    // The client's identity, an empty frame and the event id come before the payload. The bound
    // router uses the identity to route the reply, and the client's handle_reply matches it by the
    // event id; the caller's frames are moved out.
    message_list reply;
    reply.reserve(frames.size() + 3);
    reply.push_back(string_to_frame(sender));
    reply.emplace_back();
    reply.push_back(string_to_frame(event_id));
    for (auto& frame : frames)
        reply.push_back(std::move(frame));
    manager->send_server_reply(socket_index, reply);
}

namespace internal {

std::uint64_t next_event_id(std::uint64_t state)
{
    // Each id depends only on the previous state, so the whole sequence is fixed by the seed.
    return (state << 1) % kEventIdModulus;
}

std::uint64_t event_id_seed(const void* address, std::uint32_t process_id)
{
    // The address's low 32 bits form the upper half and the process id the lower half. For
    // example, low bits 0x1000 and process id 42 give 0x100000000000 + 42.
    const auto low_bits = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    return (static_cast<std::uint64_t>(low_bits) << 32) + process_id;
}

} // namespace internal

} // namespace pelrpc
