#pragma once

#include "API/Message/ServerMessages.pb.h"

#include <cstdint>
#include <string>
#include <vector>

// Builders of the publications about objects, parameter descriptors and undo
// histories; each returns a complete ServerPublishMessage whose object_id is
// the object (the parent for the child cases), the descriptor or the undo
// manager concerned. Nothing is checked: a test may build any of them.
namespace Pelmora::Simulator::Publications {

NebuProtocolMessage::ServerPublishMessage objectDeleted(std::int64_t objectId);
NebuProtocolMessage::ServerPublishMessage objectEnablementChanged(std::int64_t objectId, bool enabled);
NebuProtocolMessage::ServerPublishMessage objectRenamed(std::int64_t objectId, const std::string& name);
NebuProtocolMessage::ServerPublishMessage objectValueChanged(std::int64_t objectId,
                                                             const NebuProtocolMessage::Value& value,
                                                             const std::string& valueAsText);
NebuProtocolMessage::ServerPublishMessage objectValueDescriptorReassigned(std::int64_t objectId,
                                                                          std::int64_t valueDescriptorId);
NebuProtocolMessage::ServerPublishMessage objectInfoChanged(std::int64_t objectId,
                                                            const NebuProtocolMessage::ObjectInfo& info);
NebuProtocolMessage::ServerPublishMessage objectDatabaseIdChanged(std::int64_t objectId, const std::string& uuid,
                                                                  std::int64_t rowId,
                                                                  const std::string& copiedFromUuid,
                                                                  std::int64_t copiedFromRowId);

NebuProtocolMessage::ServerPublishMessage childChanged(std::int64_t parentId, std::int32_t childIndex,
                                                       std::int64_t newChildId, std::int64_t oldChildId);
NebuProtocolMessage::ServerPublishMessage childrenAdded(std::int64_t parentId, std::int32_t startIndex,
                                                        const std::vector<std::int64_t>& childIds);
NebuProtocolMessage::ServerPublishMessage childrenRemoved(std::int64_t parentId, std::int32_t startIndex,
                                                          std::int32_t count);
// order[i] is the new position of the child that was at position i.
NebuProtocolMessage::ServerPublishMessage childrenRearranged(std::int64_t parentId,
                                                             const std::vector<std::int32_t>& order);

NebuProtocolMessage::ServerPublishMessage parameterDescriptorChanged(std::int64_t descriptorId);
NebuProtocolMessage::ServerPublishMessage undoStatusChanged(std::int64_t undoManagerId,
                                                            const NebuProtocolMessage::UndoStatus& status);

} // namespace Pelmora::Simulator::Publications
