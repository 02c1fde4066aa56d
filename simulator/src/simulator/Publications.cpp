/*
 * Builds the instrument-wide publications. Ping, quit and checkpoint messages carry no object id.
 * Every sound library and performance mixer message starts from forServices, which addresses it to
 * kServiceObjectId. Two templates fill list fields that several notification types share by name,
 * so each builder only picks its submessage and hands it over.
 */
#include "simulator/Publications.h"

namespace Pelmora::Simulator::Publications {

using NebuProtocolMessage::ServerPublishMessage;

namespace {

ServerPublishMessage forServices()
{
    ServerPublishMessage message;
    message.set_object_id(kServiceObjectId);
    return message;
}

// Fits any notification with repeated name and uuid fields, such as the collection added and
// removed ones.
template <class Notification>
void fillCollections(Notification* notification, const std::vector<std::string>& names,
                     const std::vector<std::string>& uuidTexts)
{
    for (const auto& name : names)
        notification->add_name(name);
    for (const auto& uuid : uuidTexts)
        notification->add_uuid(uuid);
}

template <class Notification>
void fillRange(Notification* notification, const std::vector<std::int64_t>& idRange)
{
    // Values are appended in order without grouping, so an odd count goes out as given.
    for (auto id : idRange)
        notification->add_id_range(id);
}

} // namespace

ServerPublishMessage serverPing()
{
    ServerPublishMessage message;
    // The empty ping submessage is the whole content; the mutable accessor marks it present.
    message.mutable_server_ping();
    return message;
}

ServerPublishMessage serverQuitting()
{
    ServerPublishMessage message;
    message.mutable_server_quitting();
    return message;
}

ServerPublishMessage checkpointReached(std::uint32_t checkpointId)
{
    ServerPublishMessage message;
    message.mutable_checkpoint()->set_checkpoint_id(checkpointId);
    return message;
}

ServerPublishMessage soundsAdded(const std::vector<std::int64_t>& idRange)
{
    auto message = forServices();
    fillRange(message.mutable_sound_library_sound_added(), idRange);
    return message;
}

ServerPublishMessage soundsRemoved(const std::vector<std::int64_t>& idRange)
{
    auto message = forServices();
    fillRange(message.mutable_sound_library_sound_removed(), idRange);
    return message;
}

ServerPublishMessage soundsChanged(const std::vector<std::int64_t>& idRange)
{
    auto message = forServices();
    fillRange(message.mutable_sound_library_sound_changed(), idRange);
    return message;
}

ServerPublishMessage collectionsAdded(const std::vector<std::string>& names, const std::vector<std::string>& uuidTexts)
{
    auto message = forServices();
    fillCollections(message.mutable_sound_library_collection_added(), names, uuidTexts);
    return message;
}

ServerPublishMessage collectionsRemoved(const std::vector<std::string>& names, const std::vector<std::string>& uuidTexts)
{
    auto message = forServices();
    fillCollections(message.mutable_sound_library_collection_removed(), names, uuidTexts);
    return message;
}

ServerPublishMessage soundDatabaseViewUpdated()
{
    auto message = forServices();
    message.mutable_sound_database_view_updated();
    return message;
}

ServerPublishMessage collectionPreloadChanged(const std::string& uuidBytes, bool preload)
{
    auto message = forServices();
    auto* notification = message.mutable_sound_library_collection_preload_changed();
    // The bytes are set unchanged, and their length is not checked.
    notification->set_uuid(uuidBytes);
    notification->set_preload(preload);
    return message;
}

ServerPublishMessage performanceMixerFeedback(const std::vector<std::int64_t>& feedbackObjectIds)
{
    auto message = forServices();
    auto* notification = message.mutable_performance_mixer_feedback();
    // Ids keep the caller's order; an empty list still sends the empty feedback notification.
    for (auto id : feedbackObjectIds)
        notification->add_feedback_object_id(id);
    return message;
}

} // namespace Pelmora::Simulator::Publications
