#include "test_support.h"

#include "pelrpc/connection_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

using namespace pelrpc_testing;

namespace {

// Answers every Add at once until told to stop.
class prompt_peer {
public:
    prompt_peer()
        : server_([this] {
              while (!stop_) {
                  auto request = peer_.receive(std::chrono::milliseconds(20));
                  if (request)
                      peer_.send(reply_to(*request, {ok_header(), sum_payload(1)}));
              }
          })
    {
    }

    ~prompt_peer()
    {
        stop_ = true;
        server_.join();
    }

    const std::string& endpoint() const { return peer_.endpoint(); }

private:
    router_peer peer_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// A chain of asynchronous calls: each completion that ends OK makes the next
// call from the worker it runs on, so calls keep arriving while the manager
// shuts down, and none is made once the chain has seen its end.
class call_chain : public pelrpc::closure {
public:
    explicit call_chain(pelrpc_test::ClientService_Stub& stub) : stub_(stub) {}

    void start() { call_next(); }

    void run() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        link& current = *links_.back();
        ++current.runs;
        if (current.call.ok()) {
            lock.unlock();
            call_next();
            return;
        }
        ended_ = true;
        changed_.notify_all();
    }

    bool ended() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

    bool wait_for_calls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return links_.size() >= count; });
    }

    // Every call of the chain completed once, and the last one was ended by
    // the shut-down.
    void expect_each_completed_once() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& each : links_)
            EXPECT_EQ(each->runs, 1) << each->call.to_string();
        EXPECT_EQ(links_.back()->call.get_status(), pelrpc::status::TERMINATED);
    }

private:
    struct link {
        pelrpc::rpc call;
        pelrpc_test::AddResponse response;
        int runs = 0;
    };

    void call_next()
    {
        link* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            links_.push_back(std::make_unique<link>());
            next = links_.back().get();
            changed_.notify_all();
        }
        stub_.Add(add_request(1, 0), &next->response, &next->call, this);
    }

    pelrpc_test::ClientService_Stub& stub_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<link>> links_; // guarded by mutex_
    bool ended_ = false;                      // guarded by mutex_
};

TEST(ManagerShutdown, EveryCallHandedOverCompletesOnceAndBeforeItEnds)
{
    prompt_peer peer;
    auto app = std::make_unique<pelrpc::application>(pelrpc::application::options{});
    pelrpc_test::ClientService_Stub stub(app->create_rpc_channel(peer.endpoint()));
    std::vector<std::unique_ptr<call_chain>> chains;
    for (int i = 0; i < 6; ++i) {
        chains.push_back(std::make_unique<call_chain>(stub));
        chains.back()->start();
    }
    for (auto& chain : chains)
        ASSERT_TRUE(chain->wait_for_calls(20));

    app.reset();
    for (auto& chain : chains) {
        // No waiting: the manager runs every completion before it ends.
        ASSERT_TRUE(chain->ended());
        chain->expect_each_completed_once();
    }
}

TEST(ManagerShutdown, NeedsNoNewSocketEvenWhenTheContextIsFull)
{
    zmq::context_t context;
    context.set(zmq::ctxopt::max_sockets, 16);
    auto manager = std::make_unique<pelrpc::connection_manager>(context, 2);
    std::vector<zmq::socket_t> filling;
    try {
        for (;;)
            filling.emplace_back(context, zmq::socket_type::pair);
    } catch (const zmq::error_t& error) {
        ASSERT_EQ(error.num(), EMFILE);
    }

    // A thread that never talked to the manager has no socket to it yet.
    std::thread([&] { manager.reset(); }).join();
    EXPECT_EQ(manager, nullptr);
}

} // namespace
