#pragma once

#include "simulator/Reply.h"
#include "simulator/RequestRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace NebuProtocolMessage {
class ServerPublishMessage;
}

namespace zmq {
class context_t;
class socket_t;
} // namespace zmq

namespace Pelmora::Simulator {

class SimulatedService;

// The simulated instrument's server: a ROUTER socket that answers RPCs and a
// publishing socket that sends ServerPublishMessage frames, both served by one
// thread. Requests are dispatched by service and method name to handlers that
// services register; a method without a handler is answered with application
// error -5 "Method X() not implemented.", never with silence. Every request is
// recorded. All public operations are safe to call from any thread.
//
// Adding a service: derive from SimulatedService, register the service's
// methods in install(), and add it with addService<T>(); see simulator/README.md.
class Instrument {
public:
    using MethodHandler = std::function<Reply(const RequestRecord&)>;

    static constexpr std::int32_t kApplicationErrorInvalidHeader = -1;
    static constexpr std::int32_t kApplicationErrorInvalidMessage = -4;
    static constexpr std::int32_t kApplicationErrorNotImplemented = -5;
    static constexpr std::chrono::milliseconds kDefaultHeartbeatInterval{250};

    Instrument();
    // Serves on the given context instead of a context of its own, so that a
    // client in this process can reach it over inproc endpoints, without a
    // network hop. The context must outlive the instrument.
    explicit Instrument(zmq::context_t& sharedContext);
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Binds both sockets and starts serving; throws zmq::error_t when an
    // endpoint cannot be bound. An instrument may be stopped and started again
    // (an instrument that reboots).
    void start(const std::string& rpcEndpoint, const std::string& publishEndpoint);
    // Binds 127.0.0.1 on a free port P for RPCs and P + 1 for publications,
    // the pair of ports that a real instrument offers.
    void startOnLoopback();
    // Unbinds and stops the serving thread. Delayed replies still pending are
    // dropped, as a server that goes away would drop them.
    void stop();
    bool isRunning() const;

    std::string rpcEndpoint() const;
    std::string publishEndpoint() const;
    int rpcPort() const;

    void registerMethod(const std::string& service, const std::string& method, MethodHandler handler);

    // Registers a handler that works on decoded messages:
    // handler(const Request&, Response&). A request that does not parse is
    // answered with application error -4.
    template <class Request, class Response, class Handler>
    void registerMethod(const std::string& service, const std::string& method, Handler handler)
    {
        registerMethod(service, method, [handler](const RequestRecord& record) {
            Request request;
            if (!request.ParseFromString(record.payload))
                return Reply::applicationError(kApplicationErrorInvalidMessage, "Request could not be parsed.");
            Response response;
            handler(request, response);
            return Reply::response(response);
        });
    }

    // Creates a service, lets it register its methods and keeps it for the
    // instrument's life.
    template <class Service, class... Args>
    Service& addService(Args&&... args)
    {
        auto service = std::make_unique<Service>(std::forward<Args>(args)...);
        Service& result = *service;
        adoptService(std::move(service));
        return result;
    }

    template <class Service>
    Service* findService() const
    {
        std::lock_guard<std::mutex> lock(servicesMutex);
        for (const auto& service : services)
            if (auto* found = dynamic_cast<Service*>(service.get()))
                return found;
        return nullptr;
    }

    // Publications go out in the order in which they were asked for.
    void publish(const NebuProtocolMessage::ServerPublishMessage& message);
    void publishAfter(std::chrono::milliseconds delay, const NebuProtocolMessage::ServerPublishMessage& message);
    // Any bytes as one publication frame: garbage on the stream.
    void publishRaw(std::string bytes);
    // Publishes server_quitting.
    void quit();
    // Runs an action on the serving thread after a delay (scripted behaviour).
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);

    // A silent instrument stops its heartbeat (server_ping); publications
    // asked for explicitly still go out.
    void setSilent(bool silent);
    bool isSilent() const;
    void setHeartbeatInterval(std::chrono::milliseconds interval);

    // Subscriptions received on the publishing socket since the start; a
    // client's subscription is live once this count has grown.
    std::uint64_t subscriptionCount() const;
    bool waitForSubscriptions(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // Knobs that apply to any method, implemented or not.
    void setNoReply(const std::string& service, const std::string& method, bool noReply);
    void setReplyDelay(const std::string& service, const std::string& method, std::chrono::milliseconds delay);
    // A canned answer: every later call of the method, implemented or not,
    // gets this reply instead of its handler's (Reply::response, ::result,
    // ::applicationError or ::none), until it is cleared. A reply delay set
    // for the method still applies.
    void setCannedReply(const std::string& service, const std::string& method, Reply reply);
    void clearCannedReply(const std::string& service, const std::string& method);
    // Clears the canned replies too.
    void clearMethodOverrides();

    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> requests(const std::string& service, const std::string& method) const;
    std::size_t requestCount(const std::string& service, const std::string& method) const;
    // The method's requests, decoded, oldest first.
    template <class Request>
    std::vector<Request> requestsAs(const std::string& service, const std::string& method) const
    {
        std::vector<Request> decoded;
        for (const auto& record : requests(service, method))
            decoded.push_back(record.as<Request>());
        return decoded;
    }
    // Waits until at least count requests of the method have arrived.
    bool waitForRequests(const std::string& service, const std::string& method, std::size_t count,
                         std::chrono::milliseconds timeout) const;
    void clearRequests();
    // Called on the serving thread for every request, before it is handled.
    void setRequestObserver(std::function<void(const RequestRecord&)> observer);

private:
    struct MethodOverride {
        bool noReply = false;
        std::chrono::milliseconds delay{0};
        std::optional<Reply> canned;
    };
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> action;
    };

    // An empty publishEndpoint: the port after the bound RPC port.
    void startServing(const std::string& rpcEndpoint, const std::string& publishEndpoint, bool patient);
    void adoptService(std::unique_ptr<SimulatedService> service);
    void post(std::function<void()> action);
    void wake();
    void serve();
    void runPostedActions();
    void runDueTimers();
    void sendHeartbeatIfDue();
    void handleRpcMessage();
    void handleSubscriptionMessage();
    void answer(const RequestRecord& record, const Reply& reply);
    void sendPublication(const std::string& bytes);
    Reply dispatch(const RequestRecord& record);
    int nextWaitMs() const;
    void openWakeFd();
    void closeSockets();

    std::unique_ptr<zmq::context_t> ownContext; // empty when serving on a shared context
    zmq::context_t& context;
    // Sockets and timers belong to the serving thread while it runs.
    std::unique_ptr<zmq::socket_t> rpcSocket;
    std::unique_ptr<zmq::socket_t> publishSocket;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    std::chrono::steady_clock::time_point nextHeartbeat;
    int wakeFd = -1;
    std::thread servingThread;
    bool running = false; // guarded by lifecycleMutex
    std::atomic_bool stopRequested{false};
    mutable std::mutex lifecycleMutex;
    std::string boundRpcEndpoint;     // guarded by lifecycleMutex
    std::string boundPublishEndpoint; // guarded by lifecycleMutex

    mutable std::mutex handlersMutex;
    std::map<std::pair<std::string, std::string>, MethodHandler> handlers;     // guarded by handlersMutex
    std::map<std::pair<std::string, std::string>, MethodOverride> overrides;   // guarded by handlersMutex
    std::function<void(const RequestRecord&)> requestObserver;                 // guarded by handlersMutex

    mutable std::mutex servicesMutex;
    std::vector<std::unique_ptr<SimulatedService>> services; // guarded by servicesMutex

    std::mutex postedMutex;
    std::deque<std::function<void()>> postedActions; // guarded by postedMutex

    std::atomic_bool silent{false};
    std::atomic<long long> heartbeatIntervalMs{kDefaultHeartbeatInterval.count()};

    mutable std::mutex recordsMutex;
    mutable std::condition_variable recordsChanged;
    std::vector<RequestRecord> records;   // guarded by recordsMutex
    std::uint64_t subscriptions = 0;      // guarded by recordsMutex
};

} // namespace Pelmora::Simulator
