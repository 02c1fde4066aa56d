/*
 * Tests the server side of the pelrpc runtime: a generated service answering unimplemented methods
 * through a reply channel, its schema descriptor and prototypes, serving through an application's
 * connection manager to a stub, the error codes for requests it cannot decode or route, and
 * destroying the application while a raw DEALER floods it. recording_reply_channel copies whatever
 * a service sends into a record the test owns. served bundles an application, the endpoint it
 * bound and a stub connected to that endpoint. The last two tests check that an added closure runs
 * on a worker thread and that run returns after terminate.
 */
#include "test_support.h"

#include "pelrpc/connection_manager.h"
#include "pelrpc/server.h"
#include "pelrpc/service.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace pelrpc_testing;

namespace {

// Outlives the reply channel, so the test can still read what was sent, and whether the channel
// was destroyed, after the service has released it.
struct recorded_reply {
    bool answered = false;
    bool deleted = false;
    int application_error = 0;
    std::string text;
    std::string response;
};

// The destructor marks the record, which shows when the service has dropped the unique_ptr it was
// handed.
class recording_reply_channel : public pelrpc::reply_channel {
public:
    explicit recording_reply_channel(recorded_reply& record) : record_(record) {}
    ~recording_reply_channel() override { record_.deleted = true; }

    void send_response(const google::protobuf::Message& response) override
    {
        record_.answered = true;
        record_.response = response.SerializeAsString();
    }

    void send_error(std::int32_t application_error, const std::string& text) override
    {
        record_.answered = true;
        record_.application_error = application_error;
        record_.text = text;
    }

private:
    // A reference, so the record must outlive every channel that writes to it.
    recorded_reply& record_;
};

// The checks right after call_method show that the default handler answers and also destroys the
// channel before the call returns.
TEST(ServerHalf, UnimplementedMethodsAnswerMinusFiveAndDropTheReply)
{
    const struct {
        const char* method;
        const char* text;
    } cases[] = {
        {"Add", "Method Add() not implemented."},
        {"Quit", "Method Quit() not implemented."},
        {"Describe", "Method Describe() not implemented."},
    };
    pelrpc_test::ClientService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto* method = service.GetDescriptor()->FindMethodByName(c.method);
        ASSERT_NE(method, nullptr);
        // New() on the method's own prototype yields a default request of the exact type
        // call_method expects; the unique_ptr owns it.
        std::unique_ptr<google::protobuf::Message> request(service.GetRequestPrototype(method).New());
        recorded_reply record;
        service.call_method(method, *request, std::make_unique<recording_reply_channel>(record));
        EXPECT_TRUE(record.answered);
        EXPECT_TRUE(record.deleted);
        EXPECT_EQ(record.application_error, pelrpc::rpc_response_header::METHOD_NOT_IMPLEMENTED);
        EXPECT_EQ(record.text, c.text);
    }
}

TEST(ServerHalf, DescriptorAndPrototypesComeFromTheSchema)
{
    pelrpc_test::ClientService service;
    const auto* descriptor = pelrpc_test::ClientService::descriptor();
    EXPECT_EQ(service.GetDescriptor(), descriptor);
    EXPECT_EQ(descriptor->full_name(), "pelrpc_test.ClientService");
    EXPECT_EQ(descriptor->file()->name(), "pelrpc_test/Calculator.proto");
    EXPECT_EQ(&service.GetRequestPrototype(descriptor->method(0)), &pelrpc_test::AddRequest::default_instance());
    EXPECT_EQ(&service.GetResponsePrototype(descriptor->method(2)),
              &pelrpc_test::shared::Outer_Inner::default_instance());

    // Eight threads fetch a descriptor at the same time; every pointer must match the first, so
    // concurrent first use yields a single descriptor.
    std::vector<std::thread> threads;
    std::vector<const google::protobuf::ServiceDescriptor*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = pelrpc_test::Inspector::descriptor(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* each : seen)
        EXPECT_EQ(each, seen[0]);
}

// Overrides Add only, so Quit and Describe still reach the generated not-implemented answers.
class adder : public pelrpc_test::ClientService {
public:
    void Add(const pelrpc_test::AddRequest& request, pelrpc::reply<pelrpc_test::AddResponse> reply) override
    {
        pelrpc_test::AddResponse response;
        response.set_sum(request.a() + request.b());
        reply.send(response);
    }
};

// The runtime serving a service on a bound socket, called through a stub.
struct served {
    // The endpoint string that bind returns for the OS-picked port is what the stub connects to.
    explicit served(pelrpc::service& service)
        : endpoint(app.get_connection_manager().bind("tcp://127.0.0.1:*", pelrpc::serve(service))),
          stub(app.create_rpc_channel(endpoint))
    {
    }
    // Declared first so it is built before the initializers of endpoint and stub call into it, and
    // destroyed after them.
    pelrpc::application app{pelrpc::application::options{}};
    std::string endpoint;
    pelrpc_test::ClientService_Stub stub;
};

TEST(ServerHalf, ServedThroughTheRuntime)
{
    adder service;
    served server(service);

    pelrpc_test::AddResponse sum;
    server.stub.Add(add_request(40, 2), &sum, 20000);
    EXPECT_EQ(sum.sum(), 42);

    pelrpc_test::QuitResponse quit;
    // The synchronous stub throws rpc_error. The server's not-implemented answer arrives as
    // APPLICATION_ERROR carrying the code and the text.
    try {
        server.stub.Quit(pelrpc_test::QuitRequest(), &quit, 20000);
        ADD_FAILURE() << "no error";
    } catch (const pelrpc::rpc_error& error) {
        EXPECT_EQ(error.get_status(), pelrpc::status::APPLICATION_ERROR);
        EXPECT_EQ(error.get_application_error_code(), -5);
        EXPECT_EQ(error.get_error_message(), "Method Quit() not implemented.");
    }
}

// Goes through call_method_raw instead of the typed stub, so a payload that is not an AddRequest
// and names the service lacks can be sent.
TEST(ServerHalf, RequestsItCannotServeGetTheirErrorCodes)
{
    const struct {
        const char* service;
        const char* method;
        std::string payload;
        int expected;
    } cases[] = {
        {"ClientService", "Add", "\xff\xff\xff", pelrpc::rpc_response_header::INVALID_MESSAGE},
        {"ClientService", "Subtract", "", pelrpc::rpc_response_header::NO_SUCH_METHOD},
        {"OtherService", "Add", "", pelrpc::rpc_response_header::NO_SUCH_SERVICE},
    };
    adder service;
    served server(service);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        pelrpc::rpc call;
        call.set_deadline_ms(20000);
        std::string response;
        // No closure is passed, so call.wait() is what blocks until the record is completed; each
        // case uses a fresh rpc record.
        server.stub.channel()->call_method_raw(c.service, c.method, c.payload, &response, &call, nullptr);
        call.wait();
        EXPECT_EQ(call.get_status(), pelrpc::status::APPLICATION_ERROR);
        EXPECT_EQ(call.get_application_error_code(), c.expected);
    }
}

// Sends Add requests from a raw DEALER without pause, reading what comes back,
// until stopped; `answered` is set at the first reply.
void flood(zmq::context_t& context, const std::string& endpoint, std::atomic<bool>& stop,
           std::promise<void>& answered)
{
    zmq::socket_t client(context, zmq::socket_type::dealer);
    // Linger 0 lets the socket close at once even when requests are still queued after the runtime
    // has gone.
    client.set(zmq::sockopt::linger, 0);
    client.connect(endpoint);
    pelrpc::rpc_request_header header;
    header.set_service("ClientService");
    header.set_method("Add");
    // An empty delimiter, an 8-byte event id, the request header and the serialized AddRequest;
    // the ROUTER side adds the identity frame.
    const frames request{"", std::string(8, '\1'), header.SerializeAsString(), add_request(1, 2).SerializeAsString()};
    bool first = true;
    while (!stop) {
        // The rest of a message is sent only when its first frame was taken.
        for (std::size_t i = 0; i < request.size(); ++i) {
            const auto more = i + 1 < request.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
            // With dontwait no send blocks, so stop is checked on every pass even when the runtime
            // no longer reads.
            if (!client.send(zmq::buffer(request[i]), more | zmq::send_flags::dontwait))
                break;
        }
        zmq::message_t frame;
        // Drains every frame already queued without waiting. first keeps set_value to a single
        // call, because a second call on the promise would throw.
        while (client.recv(frame, zmq::recv_flags::dontwait)) {
            if (first && !frame.more()) {
                answered.set_value();
                first = false;
            }
        }
    }
}

TEST(ServerHalf, ShutsDownWhileRequestsKeepArriving)
{
    // In-process, so the requests are waiting at the bound socket at every
    // pass of the broker, the last one of its shut-down included.
    zmq::context_t context;
    adder service;
    pelrpc::application::options settings;
    settings.connection_manager_threads = 1;
    // The shared context lets flood's DEALER reach the inproc endpoint. The address of settings
    // and the round number give every round a name of its own.
    settings.context = &context;
    for (int round = 0; round < 20; ++round) {
        auto app = std::make_unique<pelrpc::application>(settings);
        const std::string endpoint = app->get_connection_manager().bind(
            "inproc://serving-" + std::to_string(reinterpret_cast<std::uintptr_t>(&settings)) + "-"
                + std::to_string(round),
            pelrpc::serve(service));
        std::atomic<bool> stop{false};
        std::promise<void> answered;
        std::thread client(flood, std::ref(context), endpoint, std::ref(stop), std::ref(answered));
        // The results are asserted only after client.join(). An ASSERT that returned earlier would
        // destroy a joinable std::thread.
        const bool served = answered.get_future().wait_for(kPatience) == std::future_status::ready;

        // Destruction runs on another thread, so a hang shows up as a timed-out wait. stop is set
        // only afterwards, so requests keep arriving throughout.
        auto destroying = std::async(std::launch::async, [&] { app.reset(); });
        const bool ended = destroying.wait_for(kPatience) == std::future_status::ready;
        stop = true;
        client.join();
        ASSERT_TRUE(served);
        ASSERT_TRUE(ended);
    }
}

TEST(ConnectionManager, AddedClosureRunsOnAWorker)
{
    pelrpc::application app(pelrpc::application::options{});
    completion done;
    // done lives on the stack and is waited on before the scope ends, so it outlives its run on
    // the worker.
    app.get_connection_manager().add(&done);
    ASSERT_TRUE(done.wait());
    EXPECT_NE(done.thread(), std::this_thread::get_id());
}

TEST(ConnectionManager, RunReturnsOnceTerminated)
{
    pelrpc::application app(pelrpc::application::options{});
    // terminate may come before the runner has entered run, so the join expects run to return in
    // either order.
    std::thread runner([&] { app.run(); });
    app.terminate();
    runner.join();
}

} // namespace
