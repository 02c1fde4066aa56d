/*
 * Implements the simulated instrument's server. start binds a ROUTER socket for RPCs and an XPUB
 * socket for publications, then hands both to one serving thread that also polls an eventfd. Other
 * threads never touch the sockets: publish, publishRaw, publishAfter and schedule post closures to
 * postedActions and write the eventfd to wake the poll, so they run on the serving thread in the
 * order they were posted. Each poll round resets the eventfd, runs posted actions, answers queued
 * requests, counts subscriptions, fires due timers and sends a heartbeat when one is due. Requests
 * and subscription counts live under recordsMutex, with a condition variable that the wait methods
 * block on. stop sets stopRequested, wakes the thread and joins it; the thread closes its own
 * sockets.
 */
#include "simulator/Instrument.h"

#include "simulator/Publications.h"
#include "simulator/SimulatedService.h"

#include "API/Message/ServerMessages.pb.h"
#include "proto/pelrpc.pb.h"

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Pelmora::Simulator {

namespace {

// Lets a client that subscribed just before a quit still receive the notice
// while the instrument goes away.
constexpr int kPublishLingerMs = 500;
// Caps a single poll wait, so the loop runs a round at least once a second even when neither a
// timer nor the heartbeat is due sooner.
constexpr int kLongestPollMs = 1000;
// Each startOnLoopback attempt lets ZeroMQ pick a fresh RPC port; an attempt fails when the port
// above it is taken.
constexpr int kLoopbackBindAttempts = 200;
// XPUB hands up subscription messages whose first byte is 1 for subscribe and 0 for unsubscribe.
constexpr unsigned char kSubscribeMarker = 1;

// bindPatiently retries EADDRINUSE every 20 ms for up to 2 s, which is about 100 attempts.
constexpr std::chrono::milliseconds kRebindPatience{2000};
constexpr std::chrono::milliseconds kRebindPause{20};

std::chrono::steady_clock::time_point now()
{
    return std::chrono::steady_clock::now();
}

// An IPv4 address binds as IPv4, so that the bound endpoint reads as given;
// names, IPv6 addresses and "*" bind as IPv6 (dual stack).
bool wantsIpv6(const std::string& endpoint)
{
    auto hostStart = endpoint.find("://");
    auto hostEnd = endpoint.rfind(':');
    if (hostStart == std::string::npos || hostEnd == std::string::npos || hostEnd <= hostStart + 3)
        return true;
    std::string host = endpoint.substr(hostStart + 3, hostEnd - hostStart - 3);
    return host.find_first_not_of("0123456789.") != std::string::npos;
}

// A listener closed a moment ago is released by ZeroMQ's I/O thread a little
// later; an instrument that restarts on its own ports waits for that.
void bindPatiently(zmq::socket_t& socket, const std::string& endpoint, bool patient)
{
    // Only a patient caller, an EADDRINUSE error and time left before the deadline lead to a
    // retry; any other error is rethrown at once.
    auto giveUp = now() + kRebindPatience;
    for (;;) {
        try {
            socket.bind(endpoint);
            return;
        } catch (const zmq::error_t& error) {
            if (!patient || error.num() != EADDRINUSE || now() >= giveUp)
                throw;
        }
        std::this_thread::sleep_for(kRebindPause);
    }
}

// The endpoint on the port after the given endpoint's: where publications
// go beside an RPC port. The last port has none, and gives an endpoint that
// cannot be bound.
std::string nextPort(const std::string& endpoint)
{
    const auto colon = endpoint.rfind(':');
    const int port = std::stoi(endpoint.substr(colon + 1));
    if (port >= 65535)
        throw zmq::error_t(EADDRINUSE);
    return endpoint.substr(0, colon + 1) + std::to_string(port + 1);
}

// Scheduled actions and the request observer come from the instrument's
// user; one that throws must not end the serving thread, and with it the
// process, so its fault is reported and the instrument serves on.
void runGuarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Simulated instrument: an action failed: %s\n", error.what());
    }
}

} // namespace

Instrument::Instrument()
    : ownContext(std::make_unique<zmq::context_t>(1))
    , context(*ownContext)
{
    // The eventfd is opened at construction and closed only in the destructor, so post and wake
    // work before start and across restarts.
    openWakeFd();
}

Instrument::Instrument(zmq::context_t& sharedContext)
    : context(sharedContext)
{
    openWakeFd();
}

void Instrument::openWakeFd()
{
    // Non-blocking, so the serving thread's read never stalls. Several wakes add up in the
    // counter, and one read resets it.
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Instrument::~Instrument()
{
    // The serving thread is joined before the services are destroyed, so no request can reach a
    // service while it is going away.
    stop();
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        services.clear();
    }
    ::close(wakeFd);
}

void Instrument::start(const std::string& rpcEndpoint, const std::string& publishEndpoint)
{
    // Patient: a restart on the ports it just released waits for ZeroMQ to free them.
    startServing(rpcEndpoint, publishEndpoint, true);
}

void Instrument::startServing(const std::string& rpcEndpoint, const std::string& publishEndpoint, bool patient)
{
    // The lock is held across the binds, so two concurrent starts cannot both pass the running
    // check.
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (running)
        throw std::logic_error("The simulated instrument is already running.");

    auto rpc = std::make_unique<zmq::socket_t>(context, zmq::socket_type::router);
    // Linger 0: replies still queued when the socket closes are dropped.
    rpc->set(zmq::sockopt::linger, 0);
    rpc->set(zmq::sockopt::ipv6, wantsIpv6(rpcEndpoint) ? 1 : 0);
    bindPatiently(*rpc, rpcEndpoint, patient);
    const std::string publishAt =
        publishEndpoint.empty() ? nextPort(rpc->get(zmq::sockopt::last_endpoint)) : publishEndpoint;

    auto publisher = std::make_unique<zmq::socket_t>(context, zmq::socket_type::xpub);
    publisher->set(zmq::sockopt::linger, kPublishLingerMs);
    publisher->set(zmq::sockopt::ipv6, wantsIpv6(publishAt) ? 1 : 0);
    // Verbose: every subscribe message is passed up, including repeats of one topic, so each
    // client's subscription raises subscriptionCount.
    publisher->set(zmq::sockopt::xpub_verbose, 1);
    bindPatiently(*publisher, publishAt, patient);

    boundRpcEndpoint = rpc->get(zmq::sockopt::last_endpoint);
    boundPublishEndpoint = publisher->get(zmq::sockopt::last_endpoint);
    rpcSocket = std::move(rpc);
    publishSocket = std::move(publisher);
    // A restart begins with no timers left from the previous run and a heartbeat due at once, so
    // it announces itself immediately.
    timers.clear();
    nextHeartbeat = now();
    stopRequested = false;
    // The thread starts only after both sockets are stored, because serve uses them right away.
    servingThread = std::thread([this] { serve(); });
    running = true;
}

void Instrument::startOnLoopback()
{
    // The RPC socket takes a free port itself: a port probed and released
    // first is freed by ZeroMQ's I/O thread only later, and a busy machine
    // then refuses it on every attempt.
    for (int attempt = 0; attempt < kLoopbackBindAttempts; ++attempt) {
        try {
            // With patient false, a busy P + 1 throws EADDRINUSE at once, and the loop tries
            // another port P.
            startServing("tcp://127.0.0.1:*", std::string(), false);
            return;
        } catch (const zmq::error_t& error) {
            if (error.num() != EADDRINUSE)
                throw;
        }
    }
    throw std::runtime_error("No free pair of adjacent loopback ports was found.");
}

void Instrument::stop()
{
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        if (!running)
            return;
        // The flag is set before the wake, so the woken poll sees it and the loop exits without
        // serving another round.
        stopRequested = true;
        wake();
        servingThread.join();
        running = false;
        boundRpcEndpoint.clear();
        boundPublishEndpoint.clear();
    }
    // Actions queued but not yet run are dropped here. Actions posted after this point stay queued
    // and run once the instrument is started again.
    std::lock_guard<std::mutex> lock(postedMutex);
    postedActions.clear();
}

bool Instrument::isRunning() const
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    return running;
}

std::string Instrument::rpcEndpoint() const
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    return boundRpcEndpoint;
}

std::string Instrument::publishEndpoint() const
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    return boundPublishEndpoint;
}

int Instrument::rpcPort() const
{
    std::string endpoint = rpcEndpoint();
    auto colon = endpoint.rfind(':');
    // A stopped instrument has an empty endpoint, so this returns 0.
    if (colon == std::string::npos)
        return 0;
    return std::stoi(endpoint.substr(colon + 1));
}

void Instrument::registerMethod(const std::string& service, const std::string& method, MethodHandler handler)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    // Registering the same service and method again replaces the earlier handler.
    handlers[{service, method}] = std::move(handler);
}

void Instrument::adoptService(std::unique_ptr<SimulatedService> service)
{
    // install runs outside servicesMutex, so it may register methods and call findService without
    // deadlocking. The service is kept only if install returns.
    service->install(*this);
    std::lock_guard<std::mutex> lock(servicesMutex);
    services.push_back(std::move(service));
}

void Instrument::publish(const NebuProtocolMessage::ServerPublishMessage& message)
{
    publishRaw(message.SerializeAsString());
}

void Instrument::publishAfter(std::chrono::milliseconds delay, const NebuProtocolMessage::ServerPublishMessage& message)
{
    // The bytes are serialized at call time, but the delay counts from when the serving thread
    // runs the posted action.
    post([this, delay, bytes = message.SerializeAsString()] {
        timers.emplace(now() + delay, [this, bytes] { sendPublication(bytes); });
    });
}

void Instrument::publishRaw(std::string bytes)
{
    // Going through post keeps raw publications in order with publish and publishAfter.
    post([this, bytes = std::move(bytes)] { sendPublication(bytes); });
}

void Instrument::quit()
{
    publish(Publications::serverQuitting());
}

void Instrument::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    // Timers with the same due time run in insertion order, because multimap emplace places equal
    // keys last.
    post([this, delay, action = std::move(action)] { timers.emplace(now() + delay, action); });
}

void Instrument::setSilent(bool isSilentNow)
{
    // silent is atomic; the wake only makes the loop run another round.
    silent = isSilentNow;
    wake();
}

bool Instrument::isSilent() const
{
    return silent;
}

void Instrument::setHeartbeatInterval(std::chrono::milliseconds interval)
{
    // The new interval applies after the heartbeat already scheduled, because nextHeartbeat is
    // recomputed only when a heartbeat comes due.
    heartbeatIntervalMs = interval.count();
    wake();
}

std::uint64_t Instrument::subscriptionCount() const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return subscriptions;
}

bool Instrument::waitForSubscriptions(std::uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    return recordsChanged.wait_for(lock, timeout, [&] { return subscriptions >= count; });
}

void Instrument::setNoReply(const std::string& service, const std::string& method, bool noReply)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    // operator[] creates a default override when none exists, so setting one knob keeps the
    // others.
    overrides[{service, method}].noReply = noReply;
}

void Instrument::setReplyDelay(const std::string& service, const std::string& method, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    overrides[{service, method}].delay = delay;
}

void Instrument::setCannedReply(const std::string& service, const std::string& method, Reply reply)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    overrides[{service, method}].canned = std::move(reply);
}

void Instrument::clearCannedReply(const std::string& service, const std::string& method)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    // Clears only the canned reply; noReply and the delay stay in force.
    if (auto found = overrides.find({service, method}); found != overrides.end())
        found->second.canned.reset();
}

void Instrument::clearMethodOverrides()
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    overrides.clear();
}

std::vector<RequestRecord> Instrument::requests() const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return records;
}

std::vector<RequestRecord> Instrument::requests(const std::string& service, const std::string& method) const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    std::vector<RequestRecord> matching;
    // Returns copies in arrival order, taken under the lock.
    std::copy_if(records.begin(), records.end(), std::back_inserter(matching),
                 [&](const RequestRecord& record) { return record.service == service && record.method == method; });
    return matching;
}

std::size_t Instrument::requestCount(const std::string& service, const std::string& method) const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return std::count_if(records.begin(), records.end(), [&](const RequestRecord& record) {
        return record.service == service && record.method == method;
    });
}

bool Instrument::waitForRequests(const std::string& service, const std::string& method, std::size_t count,
                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(recordsMutex);
    // The predicate recounts all records on every notify. clearRequests does not notify, so a
    // waiter sees a clear only on the next request.
    return recordsChanged.wait_for(lock, timeout, [&] {
        auto seen = std::count_if(records.begin(), records.end(), [&](const RequestRecord& record) {
            return record.service == service && record.method == method;
        });
        return static_cast<std::size_t>(seen) >= count;
    });
}

void Instrument::clearRequests()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    records.clear();
}

void Instrument::setRequestObserver(std::function<void(const RequestRecord&)> observer)
{
    std::lock_guard<std::mutex> lock(handlersMutex);
    requestObserver = std::move(observer);
}

void Instrument::post(std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> lock(postedMutex);
        // The FIFO deque keeps the posting order, which the serving thread preserves.
        postedActions.push_back(std::move(action));
    }
    wake();
}

void Instrument::wake()
{
    std::uint64_t one = 1;
    // A full counter (never reached in practice) still leaves the poll woken.
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
}

void Instrument::serve()
{
    while (!stopRequested) {
        zmq_pollitem_t items[] = {
            {rpcSocket->handle(), 0, ZMQ_POLLIN, 0},
            {publishSocket->handle(), 0, ZMQ_POLLIN, 0},
            {nullptr, wakeFd, ZMQ_POLLIN, 0},
        };
        try {
            // The wait is computed fresh each round from the heartbeat and the earliest timer. An
            // EINTR restarts the round.
            zmq::poll(items, 3, std::chrono::milliseconds(nextWaitMs()));
        } catch (const zmq::error_t& error) {
            if (error.num() == EINTR)
                continue;
            throw;
        }
        if (items[2].revents & ZMQ_POLLIN) {
            std::uint64_t counter = 0;
            // Reading resets the counter to zero; without it the fd would stay readable and the
            // poll would spin.
            [[maybe_unused]] auto readBytes = ::read(wakeFd, &counter, sizeof counter);
        }
        // Checked after waking, so once stop is requested nothing else runs before the sockets
        // close.
        if (stopRequested)
            break;
        runPostedActions();
        if (items[0].revents & ZMQ_POLLIN)
            handleRpcMessage();
        if (items[1].revents & ZMQ_POLLIN)
            handleSubscriptionMessage();
        runDueTimers();
        sendHeartbeatIfDue();
    }
    // Sockets are closed on the serving thread that owns them.
    closeSockets();
}

void Instrument::closeSockets()
{
    // Unbinding first releases the ports before the sockets linger.
    try {
        // Unbind failures are ignored so that the sockets are still closed.
        rpcSocket->unbind(rpcSocket->get(zmq::sockopt::last_endpoint));
        publishSocket->unbind(publishSocket->get(zmq::sockopt::last_endpoint));
    } catch (const zmq::error_t&) {
    }
    rpcSocket.reset();
    publishSocket.reset();
    timers.clear();
}

void Instrument::runPostedActions()
{
    std::deque<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> lock(postedMutex);
        // The queue is swapped out under the lock and run without it, so an action may post more.
        // Those run next round, and their wake makes the poll return at once.
        actions.swap(postedActions);
    }
    for (auto& action : actions)
        runGuarded(action);
}

void Instrument::runDueTimers()
{
    auto current = now();
    while (!timers.empty() && timers.begin()->first <= current) {
        // The timer is removed before it runs, so an action that adds timers does not disturb the
        // loop. A new timer that is already due runs in this same pass.
        auto action = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        runGuarded(action);
    }
}

void Instrument::sendHeartbeatIfDue()
{
    auto current = now();
    if (current < nextHeartbeat)
        return;
    // The next heartbeat is counted from now, not from the missed due time, so a late round sends
    // one ping rather than a burst. While silent, the schedule still advances.
    nextHeartbeat = current + std::chrono::milliseconds(heartbeatIntervalMs.load());
    if (!silent)
        sendPublication(Publications::serverPing().SerializeAsString());
}

int Instrument::nextWaitMs() const
{
    auto current = now();
    auto due = nextHeartbeat;
    if (!timers.empty())
        due = std::min(due, timers.begin()->first);
    // Adds 1 ms so the poll returns after the due time, not just before it. A due time 0.4 ms away
    // truncates to 0 and gives 1; a past due time clamps to 0; anything far away clamps to 1000.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - current).count() + 1;
    return static_cast<int>(std::clamp<long long>(wait, 0, kLongestPollMs));
}

void Instrument::handleRpcMessage()
{
    // Drain everything that is queued, so that one wake-up serves a burst.
    for (;;) {
        std::vector<zmq::message_t> frames;
        auto received = zmq::recv_multipart(*rpcSocket, std::back_inserter(frames), zmq::recv_flags::dontwait);
        // With dontwait, an empty queue yields no value, which ends the drain.
        if (!received)
            return;
        // [identity][empty][event id][header][request]; anything else is not
        // a request of this protocol and cannot be answered.
        if (frames.size() < 4 || frames[1].size() != 0)
            continue;

        RequestRecord record;
        record.peer = frames[0].to_string();
        record.eventId = frames[2].to_string();
        record.receivedAt = now();
        pelrpc::rpc_request_header header;
        // A header that fails to parse is still recorded, with empty service and method.
        bool headerParsed = header.ParseFromArray(frames[3].data(), static_cast<int>(frames[3].size()));
        if (headerParsed) {
            record.service = header.service();
            record.method = header.method();
        }
        if (frames.size() > 4)
            record.payload = frames[4].to_string();

        std::function<void(const RequestRecord&)> observer;
        {
            std::lock_guard<std::mutex> lock(handlersMutex);
            // The observer is copied under the lock and called outside it, so it may call
            // setRequestObserver or other knobs without deadlocking.
            observer = requestObserver;
        }
        {
            std::lock_guard<std::mutex> lock(recordsMutex);
            // The record is stored before the observer runs and before dispatch, so
            // waitForRequests can return before the reply is sent.
            records.push_back(record);
        }
        recordsChanged.notify_all();
        if (observer)
            runGuarded([&observer, &record] { observer(record); });

        if (!headerParsed) {
            answer(record, Reply::applicationError(kApplicationErrorInvalidHeader, "Request header could not be parsed."));
            continue;
        }
        answer(record, dispatch(record));
    }
}

void Instrument::handleSubscriptionMessage()
{
    for (;;) {
        zmq::message_t message;
        auto received = publishSocket->recv(message, zmq::recv_flags::dontwait);
        if (!received)
            return;
        // Only subscribes are counted; unsubscribes and empty frames are skipped, so the count
        // never falls.
        if (message.size() == 0 || *static_cast<const unsigned char*>(message.data()) != kSubscribeMarker)
            continue;
        {
            std::lock_guard<std::mutex> lock(recordsMutex);
            ++subscriptions;
        }
        recordsChanged.notify_all();
    }
}

Reply Instrument::dispatch(const RequestRecord& record)
{
    MethodHandler handler;
    MethodOverride methodOverride;
    {
        // The handler and override are copied under the lock, and the handler runs outside it, so
        // it may register methods or set overrides.
        std::lock_guard<std::mutex> lock(handlersMutex);
        auto key = std::make_pair(record.service, record.method);
        if (auto found = handlers.find(key); found != handlers.end())
            handler = found->second;
        if (auto found = overrides.find(key); found != overrides.end())
            methodOverride = found->second;
    }
    // noReply overrides everything, including a canned reply and any delay.
    if (methodOverride.noReply)
        return Reply::none();

    // The default reply: for method "Foo" it is error -5 with "Method Foo() not implemented.".
    Reply reply = Reply::applicationError(kApplicationErrorNotImplemented, "Method " + record.method + "() not implemented.");
    // A canned reply takes precedence over the handler. A handler that throws std::exception is
    // answered with -4 and the exception's text.
    if (methodOverride.canned) {
        reply = *methodOverride.canned;
    } else if (handler) {
        try {
            reply = handler(record);
        } catch (const std::exception& error) {
            reply = Reply::applicationError(kApplicationErrorInvalidMessage, error.what());
        }
    }
    // The delay applies to whichever reply was chosen.
    if (methodOverride.delay.count() > 0)
        reply.delayedBy(methodOverride.delay);
    return reply;
}

void Instrument::answer(const RequestRecord& record, const Reply& reply)
{
    if (reply.kind() == Reply::Kind::None)
        return;

    // For any reply that is not an application error, the header keeps its default status.
    pelrpc::rpc_response_header header;
    if (reply.kind() == Reply::Kind::ApplicationError) {
        header.set_status(pelrpc::rpc_response_header::APPLICATION_ERROR);
        header.set_application_error(reply.errorCode());
        header.set_error(reply.errorText());
    }
    // The frames are shared so that every copy of the send closure held in std::function uses one
    // frame list.
    auto frames = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
        record.peer, std::string(), record.eventId, header.SerializeAsString(), reply.payload()});
    auto send = [this, frames] {
        for (std::size_t i = 0; i < frames->size(); ++i) {
            auto flags = i + 1 < frames->size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
            rpcSocket->send(zmq::buffer((*frames)[i]), flags);
        }
    };
    if (reply.delay().count() > 0) {
        // A delayed reply waits as a timer, so stop drops it when the timers are cleared.
        timers.emplace(now() + reply.delay(), send);
        return;
    }
    send();
}

void Instrument::sendPublication(const std::string& bytes)
{
    // dontwait: the send never blocks the serving thread, and ZeroMQ discards a publication when
    // no client is subscribed.
    publishSocket->send(zmq::buffer(bytes), zmq::send_flags::dontwait);
}

} // namespace Pelmora::Simulator
