#pragma once

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"

#include <filesystem>

namespace google::protobuf {
class Message;
}

namespace PelmoraFuzz {

// Sets every field of the message, recursively, to a plain non-default
// value (the first case of each oneof), so that a seed reaches every reader.
void fillMessage(google::protobuf::Message& message, int depth = 0);

NebuProtocolMessage::ParameterDescriptor sampleDescriptor();
NebuProtocolMessage::ControlTaper sampleTaper();
NebuProtocolMessage::ParameterDescriptorRemapping sampleRemapping(bool table);

// The seeds of the targets whose inputs are session messages.
void writeMessageSeeds(const std::filesystem::path& root);

} // namespace PelmoraFuzz
