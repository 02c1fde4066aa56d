#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace google::protobuf {
class FieldDescriptor;
class Message;
} // namespace google::protobuf

namespace PelmoraFuzz {

// Mutates a protobuf message through reflection, one change at a time: a
// field anywhere in the tree set to a boundary or random value, cleared,
// added to, shortened or reordered, a oneof switched to another case. Byte
// and text fields change through libFuzzer's own byte mutation, so what it
// learns about comparisons reaches them too.
class ProtoMutator {
public:
    // The message type that a bytes field carries serialized, or null when it
    // is plain bytes; such payloads are mutated as messages of that type.
    using PayloadType = std::function<const google::protobuf::Message*(const google::protobuf::Message& parent,
                                                                       const google::protobuf::FieldDescriptor& field)>;

    explicit ProtoMutator(unsigned int seed) : random(seed) {}

    void mutate(google::protobuf::Message& message);
    // Copies one field of other into message.
    void crossOver(const google::protobuf::Message& other, google::protobuf::Message& message);

    static void setPayloadType(PayloadType type);

private:
    struct Site;
    void mutateSite(const Site& site, int depth);
    void addElement(google::protobuf::Message& message, const google::protobuf::FieldDescriptor& field, int size);
    void mutateElement(google::protobuf::Message& message, const google::protobuf::FieldDescriptor& field, int index,
                       int depth);
    void mutateScalar(google::protobuf::Message& message, const google::protobuf::FieldDescriptor& field, int index);
    std::string mutateBytes(std::string bytes, std::size_t maxGrowth = 64);
    std::int64_t interestingInteger(std::int64_t current);
    double interestingFloat(double current);
    bool chance(int oneIn) { return std::uniform_int_distribution<int>(0, oneIn - 1)(random) == 0; }
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }

    std::mt19937 random;
};

// The custom mutator and cross-over of a target whose input is one message.
std::size_t mutateSerialized(google::protobuf::Message& message, std::uint8_t* data, std::size_t size,
                             std::size_t maxSize, unsigned int seed);
std::size_t crossOverSerialized(google::protobuf::Message& message, google::protobuf::Message& other,
                                const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                                std::size_t secondSize, std::uint8_t* out, std::size_t maxOutSize,
                                unsigned int seed);

} // namespace PelmoraFuzz
