#pragma once

#include "Parameter/Value.pb.h"

#include <cstdint>
#include <optional>
#include <string>

// Small helpers on the protocol's Value, as the simulated instrument keeps
// and compares values.
namespace Pelmora::Simulator::Values {

NebuProtocolMessage::Value null();
NebuProtocolMessage::Value int32(std::int32_t number);
NebuProtocolMessage::Value int64(std::int64_t number);
NebuProtocolMessage::Value real(float number);
NebuProtocolMessage::Value text(const std::string& characters);
NebuProtocolMessage::Value uuid(const std::string& bytes);

// Same kind and same content (floats by their bits); no kind equals no kind.
bool equal(const NebuProtocolMessage::Value& a, const NebuProtocolMessage::Value& b);
bool sameKind(const NebuProtocolMessage::Value& a, const NebuProtocolMessage::Value& b);
// Either integer kind, widened.
std::optional<std::int64_t> integer(const NebuProtocolMessage::Value& value);
// Either integer kind or a float, widened.
std::optional<double> number(const NebuProtocolMessage::Value& value);
// A number as a value of the kind of model (int32, int64 or float), limited
// to what that kind holds; nullopt when model is no number.
std::optional<NebuProtocolMessage::Value> numberLike(const NebuProtocolMessage::Value& model, double number);
// The plain text of a value: numbers in decimal, texts as they are, UUIDs
// in their 8-4-4-4-12 hexadecimal form, null and no value as the empty text.
std::string plainText(const NebuProtocolMessage::Value& value);

} // namespace Pelmora::Simulator::Values
