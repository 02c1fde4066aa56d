// Reply frames for a pending call, as any peer may send them, through the
// broker and both ways a call completes: waited for (the stubs' synchronous
// form) and by a completion closure. After the input's frames the peer
// sends the proper reply, so a call the input left open still ends at once.
#include "FuzzTarget.h"

#include "API/Message/ClientMessages.pb.h"
#include "Frames.h"
#include "FuzzInputs.pb.h"
#include "KeptAcrossInputs.h"
#include "pelrpc/application.h"
#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"
#include "proto/pelrpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <zmq.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

PELMORA_FUZZ_MUTATE_AS(PelmoraFuzz::ReplyScript)

namespace {

using namespace std::chrono_literals;
using PelmoraFuzz::Frames;
using PelmoraFuzz::eventIdBytes;

// Bounds for a call that the runtime fails to end: a hang is a finding.
constexpr std::int32_t kDeadlineMs = 20000;
constexpr auto kPatience = 30s;
constexpr const char* kPeerEndpoint = "inproc://pelmora-fuzz-rpc-peer";

// Waits for one thing to happen, from any thread.
class Signal {
public:
    void set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [this] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false; // guarded by mutex
};

class SignalClosure : public pelrpc::closure {
public:
    explicit SignalClosure(Signal& signal) : signal(signal) {}
    void run() override { signal.set(); }

private:
    Signal& signal;
};

// Runs the waited-for calls on a thread of its own, as an application
// thread makes them, while the fuzzing thread plays the peer.
class Caller {
public:
    Caller() : thread([this] { run(); }) {}
    ~Caller()
    {
        post(nullptr);
        thread.join();
    }

    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        changed.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [this] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.erase(jobs.begin());
            }
            if (!job)
                return;
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> jobs; // guarded by mutex
    std::thread thread;
};

struct Harness {
    // The peer and the runtime share a context, so that the channel reaches
    // the peer in-process: the broker's path is the same, without the
    // network's cost per input.
    Harness()
        : peer(peerContext, zmq::socket_type::router)
        , application(runtimeOptions(peerContext))
    {
        peer.set(zmq::sockopt::linger, 0);
        peer.bind(kPeerEndpoint);
        channel = application.create_rpc_channel(kPeerEndpoint);
        method = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(
            "NebuProtocolMessage.ClientService.IdentifyServer");
    }

    static pelrpc::application::options runtimeOptions(zmq::context_t& context)
    {
        pelrpc::application::options options;
        options.context = &context;
        return options;
    }

    zmq::context_t peerContext;
    zmq::socket_t peer;
    pelrpc::application application;
    std::unique_ptr<pelrpc::rpc_channel> channel;
    const google::protobuf::MethodDescriptor* method = nullptr;
    Caller caller;
};

Harness& harness()
{
    return PelmoraFuzz::KeptAcrossInputs<Harness>::get();
}

Frames framesOf(const std::string& identity, std::uint64_t eventId,
                const google::protobuf::RepeatedPtrField<PelmoraFuzz::ReplyFrame>& script)
{
    Frames frames{identity};
    for (const auto& frame : script) {
        switch (frame.kind_case()) {
        case PelmoraFuzz::ReplyFrame::kEventIdXor: frames.push_back(eventIdBytes(eventId ^ frame.event_id_xor())); break;
        case PelmoraFuzz::ReplyFrame::kHeader: frames.push_back(frame.header().SerializeAsString()); break;
        case PelmoraFuzz::ReplyFrame::kResponse: frames.push_back(frame.response().SerializeAsString()); break;
        default: frames.push_back(frame.raw()); break;
        }
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PelmoraFuzz::ReplyScript input;
    if (!input.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    Harness& h = harness();

    NebuProtocolMessage::ClientIdentifyServerRequest request;
    NebuProtocolMessage::ClientIdentifyServerResponse response;
    pelrpc::rpc call;
    Signal ended;
    SignalClosure closure(ended);
    if (input.asynchronous()) {
        call.set_deadline_ms(kDeadlineMs);
        h.channel->call_method("ClientService", h.method, request, &response, &call, &closure);
    } else {
        h.caller.post([&] {
            try {
                pelrpc::call_and_wait(*h.channel, "ClientService", h.method, request, &response,
                                      kDeadlineMs);
            } catch (const pelrpc::rpc_error&) {
                // What the input made of the call is its own business.
            }
            ended.set();
        });
    }

    Frames received;
    if (!PelmoraFuzz::receiveFrames(h.peer, received, kPatience) || received.size() < 3)
        __builtin_trap();
    const std::string& identity = received[0];
    std::uint64_t eventId = 0;
    std::memcpy(&eventId, received[2].data(), std::min<std::size_t>(received[2].size(), sizeof eventId));

    if (input.frame_size() > 0)
        PelmoraFuzz::sendFrames(h.peer, framesOf(identity, eventId, input.frame()));
    if (input.second_reply_size() > 0)
        PelmoraFuzz::sendFrames(h.peer, framesOf(identity, eventId, input.second_reply()));
    NebuProtocolMessage::ClientIdentifyServerResponse answer;
    answer.set_api_name("Pelmora Development");
    PelmoraFuzz::sendFrames(h.peer, {identity, "", received[2], pelrpc::rpc_response_header().SerializeAsString(), answer.SerializeAsString()});

    // A call that never ends is a finding: the broker lost it.
    if (!ended.wait())
        __builtin_trap();
    return 0;
}

extern "C" void PelmoraFuzzTearDown()
{
    PelmoraFuzz::KeptAcrossInputs<Harness>::end();
}
