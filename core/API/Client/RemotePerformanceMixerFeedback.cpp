/*
 * Keeps the latest list of performance mixer feedback object ids that the instrument publishes
 * under object id 1 and passes each new list to the listeners. Registration in the constructor and
 * removal in the destructor bracket the object's whole life.
 */
#include "API/Client/RemotePerformanceMixerFeedback.h"

#include "API/Client/Client.h"
#include "API/Message/ServerMessages.pb.h"

namespace Pelmora {

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback(Client* owner)
    : client(owner)
{
    client->addServerMessageListener(kPublishingObjectId, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback()
{
    client->removeServerMessageListener(kPublishingObjectId, this);
}

void RemotePerformanceMixerFeedback::handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message)
{
    // Other publications under the same object id are ignored.
    if (message.server_message_type_case() != NebuProtocolMessage::ServerPublishMessage::kPerformanceMixerFeedback)
        return;
    const auto& published = message.performance_mixer_feedback().feedback_object_id();
    std::vector<std::int64_t> ids(published.begin(), published.end());
    {
        std::lock_guard<std::mutex> lock(idsMutex);
        feedbackObjectIds = ids;
    }
    // The listeners get the local copy outside idsMutex, so a listener may call
    // getFeedbackObjectIds without deadlocking.
    listeners.call(&Listener::performanceMixerFeedbackChanged, ids);
}

std::vector<std::int64_t> RemotePerformanceMixerFeedback::getFeedbackObjectIds() const
{
    std::lock_guard<std::mutex> lock(idsMutex);
    return feedbackObjectIds;
}

} // namespace Pelmora
