#pragma once

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/Value.pb.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// One parameter descriptor of the simulated instrument: what its digest
// carries, and what the instrument answers about it besides.
struct SimulatedDescriptor {
    NebuProtocolMessage::ParameterDescriptor description;
    // Texts of a string list, entry 0 being the text of the minimum.
    std::vector<std::string> stringList;
    // Group of each value, indexed by the value itself.
    std::vector<std::int32_t> valueGroups;
    std::vector<NebuProtocolMessage::Value> validValues;
    std::vector<std::int32_t> associatedDatabaseTypes;
    std::int64_t associatedRootObjectId = 0;
    // Modulation source number -> the object that stands for it.
    std::map<std::int32_t, std::int64_t> modulationSources;
    std::set<std::int64_t> associatedLeafObjects;

    static SimulatedDescriptor integer(const std::string& name, std::int32_t minimum, std::int32_t maximum,
                                       const std::string& unitText = std::string());
    static SimulatedDescriptor floating(const std::string& name, float minimum, float maximum,
                                        const std::string& unitText = std::string());
    static SimulatedDescriptor text(const std::string& name, std::int32_t maxTextLength);
    static SimulatedDescriptor list(const std::string& name, std::int32_t minimum,
                                    const std::vector<std::string>& texts);
    static SimulatedDescriptor toggle(const std::string& name);

    // The digest that GetDigest answers (result OK).
    NebuProtocolMessage::GetParameterDescriptorDigestResponse digest() const;
    // The instrument's text of a value, without the unit (a client appends
    // it); nullopt when the descriptor has none (a string-list value outside
    // the list).
    std::optional<std::string> textOf(const NebuProtocolMessage::Value& value) const;
    // The value a text stands for, a number with or without its unit;
    // nullopt when it stands for none.
    std::optional<NebuProtocolMessage::Value> valueOf(const std::string& text) const;
    bool isValid(const NebuProtocolMessage::Value& value) const;
    NebuProtocolMessage::Value clip(const NebuProtocolMessage::Value& value) const;
    std::int32_t groupOf(const NebuProtocolMessage::Value& value) const;
    // A string list is stored as its texts; every other value as it is.
    std::optional<NebuProtocolMessage::Value> toStorage(const NebuProtocolMessage::Value& value) const;
    std::optional<NebuProtocolMessage::Value> fromStorage(const NebuProtocolMessage::Value& value) const;
};

} // namespace Pelmora::Simulator
