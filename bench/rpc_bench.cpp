// Speed of the RPC runtime beside raw cppzmq, in one run on 127.0.0.1:
//   round trips per second of a small request, through a generated stub's
//   synchronous call and through a raw DEALER/ROUTER ping-pong carrying the
//   same bytes;
//   MB/s of sequential synchronous calls each carrying 131072 bytes with a
//   tiny reply, and of the same pattern on raw cppzmq.
// Both clients talk to the same raw ROUTER server. Every figure is the median
// of several runs.
//
//   rpc_bench [--runs N] [--round-trips N] [--transfers N]

#include "BenchOptions.h"
#include "pelrpc/application.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"
#include "pelrpc_test/Calculator.pelrpc.h"
#include "proto/pelrpc.pb.h"

#include <zmq.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTransferBytes = 131072;
constexpr std::int32_t kDeadlineMs = 10000;

struct settings {
    int runs = 7;
    int round_trips = 5000;
    int transfers = 1000;
};

settings parse(int argc, char* argv[])
{
    settings s;
    Bench::readCounts(argc, argv, {
        {"--runs", &s.runs},
        {"--round-trips", &s.round_trips},
        {"--transfers", &s.transfers},
    });
    return s;
}

// Answers every request with an OK header and a small AddResponse, moving
// the frames it echoes without copying them.
class echo_server {
public:
    echo_server() : socket_(context_, zmq::socket_type::router)
    {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.bind("tcp://127.0.0.1:*");
        endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
        pelrpc_test::AddResponse response;
        response.set_sum(42);
        reply_ = response.SerializeAsString();
        header_ = pelrpc::rpc_response_header().SerializeAsString();
        thread_ = std::thread([this] { serve(); });
    }

    ~echo_server()
    {
        stop_ = true;
        thread_.join();
    }

    const std::string& endpoint() const { return endpoint_; }

private:
    void serve()
    {
        std::vector<zmq::message_t> frames;
        while (!stop_) {
            zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0)
                continue;
            frames.clear();
            do {
                frames.emplace_back();
                (void)socket_.recv(frames.back());
            } while (frames.back().more());
            if (frames.size() < 3)
                continue;
            // identity, empty, event id back as they came; then the answer.
            for (std::size_t i = 0; i < 3; ++i)
                socket_.send(frames[i], zmq::send_flags::sndmore);
            socket_.send(zmq::buffer(header_), zmq::send_flags::sndmore);
            socket_.send(zmq::buffer(reply_), zmq::send_flags::none);
        }
    }

    zmq::context_t context_;
    zmq::socket_t socket_;
    std::string endpoint_;
    std::string header_;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The raw client: a DEALER sending [empty][event id][header][payload] and
// waiting for the matching answer, one call at a time.
class raw_client {
public:
    explicit raw_client(const std::string& endpoint) : socket_(context_, zmq::socket_type::dealer)
    {
        socket_.set(zmq::sockopt::linger, 0);
        socket_.connect(endpoint);
        pelrpc::rpc_request_header header;
        header.set_service("ClientService");
        header.set_method("Add");
        header_ = header.SerializeAsString();
    }

    bool call(const std::string& payload)
    {
        ++event_id_;
        socket_.send(zmq::message_t(), zmq::send_flags::sndmore);
        socket_.send(zmq::buffer(&event_id_, sizeof event_id_), zmq::send_flags::sndmore);
        socket_.send(zmq::buffer(header_), zmq::send_flags::sndmore);
        socket_.send(zmq::buffer(payload), zmq::send_flags::none);
        std::vector<zmq::message_t> frames;
        do {
            frames.emplace_back();
            (void)socket_.recv(frames.back());
        } while (frames.back().more());
        if (frames.size() != 4 || frames[1].size() != sizeof event_id_)
            return false;
        return std::memcmp(frames[1].data(), &event_id_, sizeof event_id_) == 0;
    }

private:
    zmq::context_t context_;
    zmq::socket_t socket_;
    std::string header_;
    std::uint64_t event_id_ = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Calls per second of two ways of making a call, measured in alternating
// blocks so that a change of load on the machine affects both alike.
std::pair<double, double> calls_per_second(int calls, const std::function<bool()>& first,
                                           const std::function<bool()>& second)
{
    for (int i = 0; i < std::max(10, calls / 20); ++i)
        if (!first() || !second())
            return {0, 0};
    constexpr int kBlocks = 10;
    const int per_block = std::max(1, calls / kBlocks);
    double first_seconds = 0;
    double second_seconds = 0;
    for (int block = 0; block < kBlocks; ++block) {
        for (auto [call, seconds] : {std::pair{&first, &first_seconds}, std::pair{&second, &second_seconds}}) {
            const auto start = Clock::now();
            for (int i = 0; i < per_block; ++i)
                if (!(*call)())
                    return {0, 0};
            *seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    const double total = static_cast<double>(per_block) * kBlocks;
    return {total / first_seconds, total / second_seconds};
}

struct figures {
    double stub_round_trips;
    double raw_round_trips;
    double stub_mb_per_s;
    double raw_mb_per_s;
};

figures measure_once(const settings& s, const std::string& endpoint, pelrpc_test::ClientService_Stub& stub)
{
    pelrpc_test::AddRequest small;
    small.set_a(20);
    small.set_b(22);
    pelrpc_test::AddRequest large;
    large.set_blob(std::string(kTransferBytes, 'x'));
    const std::string small_bytes = small.SerializeAsString();
    const std::string large_bytes = large.SerializeAsString();

    auto stub_call = [&stub](const pelrpc_test::AddRequest& request) {
        pelrpc_test::AddResponse response;
        try {
            stub.Add(request, &response, kDeadlineMs);
        } catch (const pelrpc::rpc_error& error) {
            std::fprintf(stderr, "call failed: %s\n", error.what());
            return false;
        }
        return response.sum() == 42;
    };
    raw_client raw(endpoint);
    const double megabytes = kTransferBytes / 1e6;

    figures f;
    std::tie(f.stub_round_trips, f.raw_round_trips) = calls_per_second(
        s.round_trips, [&] { return stub_call(small); }, [&] { return raw.call(small_bytes); });
    std::tie(f.stub_mb_per_s, f.raw_mb_per_s) = calls_per_second(
        s.transfers, [&] { return stub_call(large); }, [&] { return raw.call(large_bytes); });
    f.stub_mb_per_s *= megabytes;
    f.raw_mb_per_s *= megabytes;
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    const settings s = parse(argc, argv);
    echo_server server;
    pelrpc::application app(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app.create_rpc_channel(server.endpoint()));

    std::vector<double> stub_rt, raw_rt, stub_mb, raw_mb;
    for (int run = 0; run < s.runs; ++run) {
        const figures f = measure_once(s, server.endpoint(), stub);
        if (f.stub_round_trips == 0 || f.raw_round_trips == 0 || f.stub_mb_per_s == 0 || f.raw_mb_per_s == 0) {
            std::fprintf(stderr, "a call failed; no figures\n");
            return 1;
        }
        stub_rt.push_back(f.stub_round_trips);
        raw_rt.push_back(f.raw_round_trips);
        stub_mb.push_back(f.stub_mb_per_s);
        raw_mb.push_back(f.raw_mb_per_s);
    }

    const double srt = median(stub_rt), rrt = median(raw_rt), smb = median(stub_mb), rmb = median(raw_mb);
    std::printf("rpc_bench: median of %d runs on tcp://127.0.0.1\n", s.runs);
    std::printf("round trips/s  runtime %10.0f  raw %10.0f  ratio %.2f  (time per call: runtime/raw %.2f)\n", srt, rrt,
                srt / rrt, rrt / srt);
    std::printf("MB/s (128 KiB) runtime %10.1f  raw %10.1f  ratio %.2f\n", smb, rmb, smb / rmb);
    return 0;
}
