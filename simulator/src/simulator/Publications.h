#pragma once

#include "API/Message/ServerMessages.pb.h"

#include <cstdint>
#include <string>
#include <vector>

// Builders of the publications that the simulated instrument sends; each
// returns a complete ServerPublishMessage ready for Instrument::publish.
namespace Pelmora::Simulator::Publications {

// The sound library and the performance mixer publish under this object id.
constexpr std::int64_t kServiceObjectId = 1;

NebuProtocolMessage::ServerPublishMessage serverPing();
NebuProtocolMessage::ServerPublishMessage serverQuitting();
NebuProtocolMessage::ServerPublishMessage checkpointReached(std::uint32_t checkpointId);

// id_range: the range pairs exactly as they go on the wire.
NebuProtocolMessage::ServerPublishMessage soundsAdded(const std::vector<std::int64_t>& idRange);
NebuProtocolMessage::ServerPublishMessage soundsRemoved(const std::vector<std::int64_t>& idRange);
NebuProtocolMessage::ServerPublishMessage soundsChanged(const std::vector<std::int64_t>& idRange);
// Parallel lists of names and UUID texts; lists of different lengths are sent
// as given.
NebuProtocolMessage::ServerPublishMessage collectionsAdded(const std::vector<std::string>& names,
                                                           const std::vector<std::string>& uuidTexts);
NebuProtocolMessage::ServerPublishMessage collectionsRemoved(const std::vector<std::string>& names,
                                                             const std::vector<std::string>& uuidTexts);
NebuProtocolMessage::ServerPublishMessage soundDatabaseViewUpdated();
// uuidBytes: the collection's UUID as raw bytes (16 for a well-formed one).
NebuProtocolMessage::ServerPublishMessage collectionPreloadChanged(const std::string& uuidBytes, bool preload);
NebuProtocolMessage::ServerPublishMessage performanceMixerFeedback(const std::vector<std::int64_t>& feedbackObjectIds);

} // namespace Pelmora::Simulator::Publications
