/*
 * Builds the publications about single objects, parameter descriptors and undo managers. Every
 * builder starts from about(), which makes a fresh ServerPublishMessage holding only the addressed
 * id. It then fills one notification submessage and returns the message by value. The builders
 * share no state, so they can be called in any order, and none checks its arguments.
 */
#include "simulator/ObjectPublications.h"

namespace Pelmora::Simulator::Publications {

using NebuProtocolMessage::ServerPublishMessage;

namespace {

// The id is the object the message concerns: the parent for child notifications, or the descriptor
// or undo manager.
ServerPublishMessage about(std::int64_t id)
{
    ServerPublishMessage message;
    message.set_object_id(id);
    return message;
}

} // namespace

ServerPublishMessage objectDeleted(std::int64_t objectId)
{
    auto message = about(objectId);
    // The deletion carries no fields, so calling the protobuf mutable accessor is what marks the
    // empty submessage present; without it only the id would be sent.
    message.mutable_object_deleted();
    return message;
}

ServerPublishMessage objectEnablementChanged(std::int64_t objectId, bool enabled)
{
    auto message = about(objectId);
    message.mutable_object_enablement_changed()->set_enabled(enabled);
    return message;
}

ServerPublishMessage objectRenamed(std::int64_t objectId, const std::string& name)
{
    auto message = about(objectId);
    message.mutable_object_renamed()->set_name(name);
    return message;
}

ServerPublishMessage objectValueChanged(std::int64_t objectId, const NebuProtocolMessage::Value& value,
                                        const std::string& valueAsText)
{
    auto message = about(objectId);
    auto* notification = message.mutable_object_value_changed();
    *notification->mutable_value() = value;
    notification->set_value_as_text(valueAsText);
    return message;
}

ServerPublishMessage objectValueDescriptorReassigned(std::int64_t objectId, std::int64_t valueDescriptorId)
{
    auto message = about(objectId);
    message.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(valueDescriptorId);
    return message;
}

ServerPublishMessage objectInfoChanged(std::int64_t objectId, const NebuProtocolMessage::ObjectInfo& info)
{
    auto message = about(objectId);
    *message.mutable_object_info_changed()->mutable_info() = info;
    return message;
}

ServerPublishMessage objectDatabaseIdChanged(std::int64_t objectId, const std::string& uuid, std::int64_t rowId,
                                             const std::string& copiedFromUuid, std::int64_t copiedFromRowId)
{
    auto message = about(objectId);
    auto* notification = message.mutable_object_database_id_changed();
    notification->set_uuid(uuid);
    notification->set_row_id(rowId);
    notification->set_copied_from_uuid(copiedFromUuid);
    notification->set_copied_from_row_id(copiedFromRowId);
    return message;
}

ServerPublishMessage childChanged(std::int64_t parentId, std::int32_t childIndex, std::int64_t newChildId,
                                  std::int64_t oldChildId)
{
    // Addressed to the parent: it names the slot childIndex, the id now in it and the id it
    // replaced.
    auto message = about(parentId);
    auto* notification = message.mutable_object_child_changed();
    notification->set_child_index(childIndex);
    notification->set_new_child_object_id(newChildId);
    notification->set_old_child_object_id(oldChildId);
    return message;
}

ServerPublishMessage childrenAdded(std::int64_t parentId, std::int32_t startIndex,
                                   const std::vector<std::int64_t>& childIds)
{
    auto message = about(parentId);
    auto* notification = message.mutable_object_child_added();
    notification->set_start_index(startIndex);
    // Ids keep their order, so the first lands at startIndex and the rest follow; an empty vector
    // leaves only the start index.
    for (auto id : childIds)
        notification->add_child_object_id(id);
    return message;
}

ServerPublishMessage childrenRemoved(std::int64_t parentId, std::int32_t startIndex, std::int32_t count)
{
    auto message = about(parentId);
    auto* notification = message.mutable_object_child_deleted();
    notification->set_start_index(startIndex);
    // Only the range is sent, not the ids: startIndex 2 with count 3 means the children at 2, 3
    // and 4.
    notification->set_num_objects(count);
    return message;
}

ServerPublishMessage childrenRearranged(std::int64_t parentId, const std::vector<std::int32_t>& order)
{
    auto message = about(parentId);
    auto* notification = message.mutable_object_child_rearranged();
    // Positions are copied in order; entry i is the new position of the child that was at i, so
    // {2,0,1} moves the first child last.
    for (auto position : order)
        notification->add_index(position);
    return message;
}

ServerPublishMessage parameterDescriptorChanged(std::int64_t descriptorId)
{
    auto message = about(descriptorId);
    // As with the deletion, the presence of the empty submessage is the whole notice.
    message.mutable_parameter_descriptor_changed();
    return message;
}

ServerPublishMessage undoStatusChanged(std::int64_t undoManagerId, const NebuProtocolMessage::UndoStatus& status)
{
    auto message = about(undoManagerId);
    *message.mutable_undo_status_changed()->mutable_status() = status;
    return message;
}

} // namespace Pelmora::Simulator::Publications
