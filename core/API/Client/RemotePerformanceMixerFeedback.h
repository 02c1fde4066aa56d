#pragma once

#include "API/Client/LockedListenerList.h"
#include "API/Client/ServerMessageListener.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Pelmora {

class Client;

// Keeps the ids of the performance mixer's feedback objects that the
// instrument publishes under object id 1, and tells its listeners on the
// client thread whenever a new list arrives. One lives per session.
class RemotePerformanceMixerFeedback : public ServerMessageListener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // The list is valid for the duration of the call.
        virtual void performanceMixerFeedbackChanged(const std::vector<std::int64_t>& feedbackObjectIds) = 0;
    };

    static constexpr std::int64_t kPublishingObjectId = 1;

    explicit RemotePerformanceMixerFeedback(Client* owner);
    ~RemotePerformanceMixerFeedback() override;
    RemotePerformanceMixerFeedback(const RemotePerformanceMixerFeedback&) = delete;
    RemotePerformanceMixerFeedback& operator=(const RemotePerformanceMixerFeedback&) = delete;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;

    void addListener(Listener* listener) { listeners.add(listener); }
    // Once this returns, a call to the listener on the client thread has
    // returned and none follows, so it may be destroyed at once; the caller
    // must not hold a lock that the listener takes in its call. Inside any
    // listener call of the library it returns at once.
    void removeListener(Listener* listener) { listeners.removeAndWaitForCalls(listener); }

    // The ids of the latest publication, in its order; empty before the first.
    std::vector<std::int64_t> getFeedbackObjectIds() const;

private:
    Client* const client;
    LockedListenerList<Listener> listeners;
    mutable std::mutex idsMutex;
    std::vector<std::int64_t> feedbackObjectIds; // guarded by idsMutex
};

} // namespace Pelmora
