#pragma once

#include "API/Client/Client.h"
#include "pelrpc/application.h"
#include "pelrpc/rpc_channel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Pelmora {

// The stubs a client has made, known by their channels. When the client goes
// it closes those channels, so that the calls in flight end at once, and then
// waits until the last handle to any of the stubs has been dropped; whoever
// drops it deletes the stub. When a session ends, the synchronous calls on
// the stubs made so far end; a connect that fails closes the stubs it made.
class Client::StubRegistry {
public:
    // Counts the stubs adopted so far; a later count names the ones since.
    using Mark = std::uint64_t;

    template <class Stub>
    std::shared_ptr<Stub> adopt(std::unique_ptr<Stub> stub)
    {
        pelrpc::rpc_channel* const channel = stub->channel();
        state->add(channel);
        return std::shared_ptr<Stub>(stub.release(), [kept = state, channel](Stub* gone) {
            kept->forget(channel);
            delete gone;
            kept->released();
        });
    }

    // Calls pending on every stub end TERMINATED, and later ones at once; so
    // do the calls of stubs adopted afterwards.
    void closeAll() { state->closeAll(); }

    // The synchronous calls pending on the stubs adopted so far end
    // TERMINATED, and later ones without a deadline at once; calls with a
    // deadline and asynchronous calls go on.
    void endSynchronousCalls() { state->endSynchronousCalls(); }

    Mark mark() const { return state->mark(); }
    // Closes the stubs adopted since the mark, as closeAll does.
    void closeAdoptedSince(Mark since) { state->closeAdoptedSince(since); }

    void waitUntilAllReleased() { state->waitUntilAllReleased(); }

private:
    // Shared with the deleters, which may run after the registry has gone.
    class State {
    public:
        void add(pelrpc::rpc_channel* channel)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++alive;
            channels.push_back({adopted++, channel});
            if (closed)
                channel->close();
        }

        void forget(pelrpc::rpc_channel* channel)
        {
            std::lock_guard<std::mutex> lock(mutex);
            channels.erase(std::find_if(channels.begin(), channels.end(),
                                        [channel](const Adopted& each) { return each.channel == channel; }));
        }

        void released()
        {
            std::lock_guard<std::mutex> lock(mutex);
            --alive;
            changed.notify_all();
        }

        void closeAll()
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            for (const Adopted& each : channels)
                each.channel->close();
        }

        void endSynchronousCalls()
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const Adopted& each : channels)
                each.channel->end_synchronous_calls();
        }

        Mark mark() const
        {
            std::lock_guard<std::mutex> lock(mutex);
            return adopted;
        }

        void closeAdoptedSince(Mark since)
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const Adopted& each : channels) {
                if (each.number >= since)
                    each.channel->close();
            }
        }

        void waitUntilAllReleased()
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return alive == 0; });
        }

    private:
        struct Adopted {
            Mark number;
            pelrpc::rpc_channel* channel;
        };

        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Adopted> channels; // guarded by mutex; of the stubs not yet deleted
        Mark adopted = 0;              // guarded by mutex; stubs adopted ever
        int alive = 0;                 // guarded by mutex; stubs not yet deleted
        bool closed = false;           // guarded by mutex
    };

    const std::shared_ptr<State> state = std::make_shared<State>();
};

template <class Stub>
StubHandle<Stub> Client::createStub()
{
    std::unique_ptr<pelrpc::rpc_channel> channel = rpcApplication->create_rpc_channel(getRpcEndpoint());
    return StubHandle<Stub>(stubRegistry->adopt(std::make_unique<Stub>(std::move(channel))));
}

} // namespace Pelmora
