#ifndef PELRPC_TESTS_TEST_SUPPORT_H
#define PELRPC_TESTS_TEST_SUPPORT_H

#include "router_peer.h"

#include "pelrpc/application.h"
#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"
#include "pelrpc_test/Calculator.pelrpc.h"
#include "proto/pelrpc.pb.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelrpc_testing {

inline std::string ok_header()
{
    return pelrpc::rpc_response_header().SerializeAsString();
}

inline std::string error_header(int status, int code, const std::string& text)
{
    pelrpc::rpc_response_header header;
    header.set_status(static_cast<pelrpc::rpc_response_header::status_code>(status));
    header.set_application_error(code);
    header.set_error(text);
    return header.SerializeAsString();
}

inline std::string sum_payload(int sum)
{
    pelrpc_test::AddResponse response;
    response.set_sum(sum);
    return response.SerializeAsString();
}

inline pelrpc_test::AddRequest add_request(int a, int b)
{
    pelrpc_test::AddRequest request;
    request.set_a(a);
    request.set_b(b);
    return request;
}

// [identity][empty][event id] of a received request followed by the given frames.
inline frames reply_to(const frames& request, const frames& rest)
{
    frames reply{request.at(0), "", request.at(2)};
    reply.insert(reply.end(), rest.begin(), rest.end());
    return reply;
}

// A completion closure the test can wait on with a bound; it notes the
// thread it ran on and the record's status at that moment.
class completion : public pelrpc::closure {
public:
    explicit completion(const pelrpc::rpc* call = nullptr) : call_(call) {}

    void run() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = std::this_thread::get_id();
        if (call_)
            status_seen_ = call_->get_status();
        ++runs_;
        condition_.notify_all();
    }

    bool wait(std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, timeout, [this] { return runs_ > 0; });
    }

    std::thread::id thread() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }

    pelrpc::status status_seen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_seen_;
    }

    int runs() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }

private:
    const pelrpc::rpc* call_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::thread::id thread_;                            // guarded by mutex_
    pelrpc::status status_seen_ = pelrpc::status::INACTIVE; // guarded by mutex_
    int runs_ = 0;                                      // guarded by mutex_
};

// A runtime with its own context and one stub connected to a raw peer.
struct connected_stub {
    router_peer peer;
    pelrpc::application app{pelrpc::application::options{}};
    pelrpc_test::ClientService_Stub stub{app.create_rpc_channel(peer.endpoint())};
};

// An asynchronous Add of 1 + 1 sent through a connected stub, and the request
// as the peer received it (nothing when it did not arrive in time).
struct add_in_flight {
    add_in_flight(connected_stub& runtime, std::int32_t deadline_ms)
    {
        call.set_deadline_ms(deadline_ms);
        runtime.stub.Add(add_request(1, 1), &response, &call, nullptr);
        request = runtime.peer.receive();
    }

    pelrpc::rpc call;
    pelrpc_test::AddResponse response;
    std::optional<frames> request;
};

} // namespace pelrpc_testing

#endif
