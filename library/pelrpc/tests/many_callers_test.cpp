/*
 * Stresses the client with concurrent callers against a server that answers out of order.
 * serve_shuffled runs on its own thread until stop is set, and answers each batch of held requests
 * in reverse. In one test, eight threads make 1000 synchronous Adds each, with a sum unique to
 * each thread and call. In the other, 200 asynchronous Adds are in flight together, and each is
 * checked against its own expected sum.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace pelrpc_testing;

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 1000;

// Answers a + b, replying to whatever it holds in reverse order of arrival so
// replies overtake each other.
void serve_shuffled(router_peer& peer, std::atomic<bool>& stop)
{
    std::vector<frames> held;
    while (!stop) {
        // The wait is short while replies are held, so a partial batch is flushed about 1 ms after
        // requests stop. When idle, the 50 ms wait still lets the loop notice stop.
        auto request = peer.receive(std::chrono::milliseconds(held.empty() ? 50 : 1));
        if (request) {
            held.push_back(std::move(*request));
            // A batch is flushed when it reaches four requests or when a receive times out. For
            // example, requests A, B, C, D are answered D, C, B, A.
            if (held.size() < 4)
                continue;
        }
        std::reverse(held.begin(), held.end());
        for (const auto& r : held) {
            pelrpc_test::AddRequest add;
            add.ParseFromString(r.at(4));
            peer.send(reply_to(r, {ok_header(), sum_payload(add.a() + add.b())}));
        }
        held.clear();
    }
}

TEST(ManyCallers, EachGetsItsOwnReply)
{
    connected_stub runtime;
    std::atomic<bool> stop{false};
    std::thread server(serve_shuffled, std::ref(runtime.peer), std::ref(stop));

    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                pelrpc_test::AddResponse response;
                try {
                    // The sum t * 100000 + i is distinct for every call because i stays below
                    // 100000. Thread 3's call 7 expects 300007, so a reply delivered to the wrong
                    // caller counts as wrong.
                    runtime.stub.Add(add_request(t * 100000, i), &response, 20000);
                } catch (const pelrpc::rpc_error&) {
                    ++failed;
                    continue;
                }
                if (response.sum() != t * 100000 + i)
                    ++wrong;
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    // The server stops only after every caller has joined, so no call is left without an answer.
    stop = true;
    server.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

TEST(ManyCallers, AsynchronousCallsInFlightTogether)
{
    constexpr int kInFlight = 200;
    connected_stub runtime;
    std::atomic<bool> stop{false};
    std::thread server(serve_shuffled, std::ref(runtime.peer), std::ref(stop));

    std::vector<std::unique_ptr<pelrpc::rpc>> calls;
    std::vector<std::unique_ptr<completion>> done;
    // The vector is sized up front so each &responses[i] stays valid. The rpc and completion
    // objects sit behind unique_ptr so their addresses survive growth of calls and done.
    std::vector<pelrpc_test::AddResponse> responses(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
        calls.push_back(std::make_unique<pelrpc::rpc>());
        calls.back()->set_deadline_ms(20000);
        done.push_back(std::make_unique<completion>(calls.back().get()));
        runtime.stub.Add(add_request(i, 1000), &responses[i], calls.back().get(), done.back().get());
    }
    for (int i = 0; i < kInFlight; ++i) {
        ASSERT_TRUE(done[i]->wait());
        EXPECT_TRUE(calls[i]->ok()) << calls[i]->to_string();
        EXPECT_EQ(responses[i].sum(), i + 1000);
    }
    stop = true;
    server.join();
}

} // namespace
