/*
 * Structure-aware mutation of protobuf inputs for libFuzzer, through reflection. mutateSerialized
 * parses an input, applies one to three mutate steps with a ProtoMutator seeded from libFuzzer's
 * seed, and writes the result back. It falls back to libFuzzer's byte mutator for inputs that do
 * not parse or do not fit. mutate picks a message of the tree and one of its fields, then
 * mutateSite clears, reorders, shrinks, grows or changes that field. Scalars get boundary, nearby
 * or random values, strings get byte mutation, and bytes fields with a registered payload type are
 * parsed as that type and mutated recursively. crossOverSerialized copies one set field of one
 * input into another.
 */
#include "ProtoMutator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// libFuzzer's own byte-level mutator, linked in from libFuzzer.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace PelmoraFuzz {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

// collectSites stops descending at this depth, so messages nested deeper are never picked.
constexpr int kMaxDepth = 12;
// Once a repeated field holds this many elements, mutateSite stops adding to it.
constexpr int kMaxRepeated = 64;

// Invalid UTF-8 in string fields is logged at every parse: a flood that
// hides libFuzzer's own output. Only the fuzzing build links this file.
[[maybe_unused]] const bool quietLog = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
}();

// A function-local static, so it exists whenever it is first used; empty until setPayloadType.
ProtoMutator::PayloadType& payloadType()
{
    static ProtoMutator::PayloadType type;
    return type;
}

} // namespace

// A place to change: a field of one message of the tree, and for repeated
// fields one element (-1: the field as a whole).
struct ProtoMutator::Site {
    Message* message;
    const FieldDescriptor* field;
    int index;
};

// Replaces any callback set before, for every ProtoMutator.
void ProtoMutator::setPayloadType(PayloadType type)
{
    payloadType() = std::move(type);
}

namespace {

// Walks preorder, root first. ListFields lists only fields that are set, so unset submessages are
// never entered or created.
void collectSites(Message& message, int depth, std::vector<Message*>& messages)
{
    messages.push_back(&message);
    if (depth >= kMaxDepth)
        return;
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) {
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                collectSites(*reflection->MutableRepeatedMessage(&message, field, i), depth + 1, messages);
        } else {
            collectSites(*reflection->MutableMessage(&message, field), depth + 1, messages);
        }
    }
}

} // namespace

// Each message is equally likely to be picked. For example, a root with two set submessages, each
// holding one set child, gives five candidates.
void ProtoMutator::mutate(Message& root)
{
    // Every message of the tree is as likely to change, so deep fields are
    // reached as often as those at the top.
    std::vector<Message*> messages;
    collectSites(root, 0, messages);
    Message& message = *messages[pick(messages.size())];
    const auto* descriptor = message.GetDescriptor();
    // A type with no declared fields gets an unknown varint field numbered 1 to 32, so the step
    // still changes something.
    if (descriptor->field_count() == 0) {
        message.GetReflection()->MutableUnknownFields(&message)->AddVarint(
            1 + static_cast<int>(pick(32)), static_cast<std::uint64_t>(interestingInteger(0)));
        return;
    }
    // The field is chosen among all declared fields, set or not; mutateSite sets an unset one.
    const FieldDescriptor* field = descriptor->field(static_cast<int>(pick(descriptor->field_count())));
    mutateSite({&message, field, -1}, 0);
}

// A message element is a copy of an existing one half the time, otherwise empty. A string element
// repeats an existing one, or is empty when there is none. Numbers start at 0 and bools at true.
// The caller mutates the new element next.
void ProtoMutator::addElement(Message& message, const FieldDescriptor& field, int size)
{
    const Reflection* reflection = message.GetReflection();
    switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE: {
        Message* added = reflection->AddMessage(&message, &field);
        if (size > 0 && chance(2))
            added->CopyFrom(reflection->GetRepeatedMessage(message, &field, static_cast<int>(pick(size))));
        break;
    }
    case FieldDescriptor::CPPTYPE_STRING:
        reflection->AddString(&message, &field,
                              size > 0 ? reflection->GetRepeatedString(message, &field, static_cast<int>(pick(size)))
                                       : std::string());
        break;
    case FieldDescriptor::CPPTYPE_INT32: reflection->AddInt32(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_INT64: reflection->AddInt64(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_UINT32: reflection->AddUInt32(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_UINT64: reflection->AddUInt64(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_FLOAT: reflection->AddFloat(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: reflection->AddDouble(&message, &field, 0); break;
    case FieldDescriptor::CPPTYPE_BOOL: reflection->AddBool(&message, &field, true); break;
    case FieldDescriptor::CPPTYPE_ENUM: reflection->AddEnumValue(&message, &field, 0); break;
    }
}

void ProtoMutator::mutateElement(Message& message, const FieldDescriptor& field, int index, int depth)
{
    if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        mutateScalar(message, field, index);
        return;
    }
    // Message elements are entered only below depth 2, and then only on a chance(2) draw.
    if (depth < 2 && chance(2))
        mutate(*message.GetReflection()->MutableRepeatedMessage(&message, &field, index));
}

void ProtoMutator::mutateSite(const Site& site, int depth)
{
    Message& message = *site.message;
    const FieldDescriptor& field = *site.field;
    const Reflection* reflection = message.GetReflection();

    // Cases are tried in order, and the first that applies ends the step.
    if (chance(8)) {
        reflection->ClearField(&message, &field);
        return;
    }
    if (field.is_repeated()) {
        const int size = reflection->FieldSize(message, &field);
        if (size > 1 && chance(4)) {
            // The two picks may be the same index, which leaves the order unchanged.
            reflection->SwapElements(&message, &field, static_cast<int>(pick(size)), static_cast<int>(pick(size)));
            return;
        }
        if (size > 0 && chance(3)) {
            // Reflection removes only the last element, so the chosen one is swapped to the end
            // first, which moves the former last element into its place.
            reflection->SwapElements(&message, &field, static_cast<int>(pick(size)), size - 1);
            reflection->RemoveLast(&message, &field);
            return;
        }
        // An empty repeated field always grows. Index size is the element just added.
        if (size == 0 || (size < kMaxRepeated && chance(2))) {
            addElement(message, field, size);
            mutateElement(message, field, size, depth);
            return;
        }
        mutateElement(message, field, static_cast<int>(pick(size)), depth);
        return;
    }
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // Setting it (to its default) switches a oneof to this case.
        Message* child = reflection->MutableMessage(&message, &field);
        if (chance(2))
            mutate(*child);
        return;
    }
    mutateScalar(message, field, -1);
}

// Chooses among four sources: a table of boundary values, the current value plus or minus up to
// 16, a value built from two draws of random, or a value from pick(64). The offset is computed in
// unsigned arithmetic so wrapping is defined; for current 5 and pick returning 0, the result is 5
// + 0 - 16 = -11.
std::int64_t ProtoMutator::interestingInteger(std::int64_t current)
{
    static constexpr std::int64_t values[] = {
        0, 1, -1, 2, 16, 127, 128, 255, 256, 1000, 65535, 65536,
        std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(), 0x100000001LL, -0x100000000LL,
    };
    switch (pick(4)) {
    case 0: return values[pick(std::size(values))];
    case 1: return static_cast<std::int64_t>(static_cast<std::uint64_t>(current) + pick(33) - 16);
    case 2: return static_cast<std::int64_t>(random()) << 32 | random();
    default: return static_cast<std::int64_t>(pick(64));
    }
}

// Chooses among three sources: a table of special and out-of-range values, twice the current value
// plus one, or a uniform value in plus or minus 1e6.
double ProtoMutator::interestingFloat(double current)
{
    static constexpr double values[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 1e-40, 1e38, -1e38, 3.5e38, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 2147483648.0,
        -2147483649.0, 1e300,
    };
    switch (pick(3)) {
    case 0: return values[pick(std::size(values))];
    case 1: return current * 2 + 1;
    default: return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
    }
}

// Grows the buffer by maxGrowth so LLVMFuzzerMutate can insert, hands it the original length, then
// trims to the length it returns. For example, "ab" with maxGrowth 16 gives an 18-byte buffer,
// mutated from size 2 with a limit of 18.
std::string ProtoMutator::mutateBytes(std::string bytes, std::size_t maxGrowth)
{
    if (chance(16))
        return std::string();
    const std::size_t maxSize = bytes.size() + maxGrowth;
    bytes.resize(maxSize);
    const std::size_t size = LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                              maxSize - maxGrowth, maxSize);
    bytes.resize(size);
    return bytes;
}

void ProtoMutator::mutateScalar(Message& message, const FieldDescriptor& field, int index)
{
    const Reflection* reflection = message.GetReflection();
    const bool repeated = index >= 0;
// Reads the element or the singular value, derives the next value from it, writes it back the same
// way, and returns. Narrower types truncate through static_cast: -1 stored in a uint32 becomes
// 4294967295.
#define PELMORA_SCALAR(Type, Name, Value)                                                                  \
    {                                                                                                      \
        const auto current = repeated ? reflection->GetRepeated##Name(message, &field, index)              \
                                      : reflection->Get##Name(message, &field);                            \
        const auto next = static_cast<Type>(Value);                                                        \
        if (repeated)                                                                                      \
            reflection->SetRepeated##Name(&message, &field, index, next);                                  \
        else                                                                                               \
            reflection->Set##Name(&message, &field, next);                                                 \
        return;                                                                                            \
    }
    switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: PELMORA_SCALAR(std::int32_t, Int32, interestingInteger(current))
    case FieldDescriptor::CPPTYPE_INT64: PELMORA_SCALAR(std::int64_t, Int64, interestingInteger(current))
    case FieldDescriptor::CPPTYPE_UINT32: PELMORA_SCALAR(std::uint32_t, UInt32, interestingInteger(current))
    case FieldDescriptor::CPPTYPE_UINT64: PELMORA_SCALAR(std::uint64_t, UInt64, interestingInteger(static_cast<std::int64_t>(current)))
    case FieldDescriptor::CPPTYPE_FLOAT: PELMORA_SCALAR(float, Float, interestingFloat(current))
    case FieldDescriptor::CPPTYPE_DOUBLE: PELMORA_SCALAR(double, Double, interestingFloat(current))
    case FieldDescriptor::CPPTYPE_BOOL: PELMORA_SCALAR(bool, Bool, !current)
    case FieldDescriptor::CPPTYPE_ENUM: {
        // Open enumerations: any number is kept, a defined one is likelier.
        const auto* type = field.enum_type();
        // On chance(4) the value is any integer, otherwise a declared value of the enum.
        const int value = chance(4) ? static_cast<int>(interestingInteger(0))
                                    : type->value(static_cast<int>(pick(type->value_count())))->number();
        if (repeated)
            reflection->SetRepeatedEnumValue(&message, &field, index, value);
        else
            reflection->SetEnumValue(&message, &field, value);
        return;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string current = repeated ? reflection->GetRepeatedString(message, &field, index)
                                       : reflection->GetString(message, &field);
        std::string next;
        const Message* prototype = nullptr;
        // Only bytes fields are offered to the payload callback, and only once one is registered.
        if (field.type() == FieldDescriptor::TYPE_BYTES && payloadType())
            prototype = payloadType()(message, field);
        // On chance(4) a payload field gets raw byte mutation instead.
        if (prototype != nullptr && !chance(4)) {
            std::unique_ptr<Message> payload(prototype->New());
            // Bytes that do not parse as the payload type start from an empty payload.
            if (!payload->ParseFromString(current))
                payload->Clear();
            for (int i = 0, n = 1 + static_cast<int>(pick(3)); i < n; ++i)
                mutate(*payload);
            next = payload->SerializeAsString();
        } else {
            next = mutateBytes(std::move(current));
        }
        if (repeated)
            reflection->SetRepeatedString(&message, &field, index, next);
        else
            reflection->SetString(&message, &field, next);
        return;
    }
    // Message fields are handled by mutateSite and never reach here.
    case FieldDescriptor::CPPTYPE_MESSAGE:
        return;
    }
#undef PELMORA_SCALAR
}

// Picks one set field of other. A repeated field appends one of its elements to message; a
// singular field overwrites message's value. If other has no set fields, message is left
// unchanged.
void ProtoMutator::crossOver(const Message& other, Message& message)
{
    std::vector<const FieldDescriptor*> fields;
    other.GetReflection()->ListFields(other, &fields);
    if (fields.empty())
        return;
    const FieldDescriptor* field = fields[pick(fields.size())];
    const Reflection* from = other.GetReflection();
    const Reflection* to = message.GetReflection();
    if (field->is_repeated()) {
        const int index = static_cast<int>(pick(from->FieldSize(other, field)));
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE: to->AddMessage(&message, field)->CopyFrom(from->GetRepeatedMessage(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_STRING: to->AddString(&message, field, from->GetRepeatedString(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_INT32: to->AddInt32(&message, field, from->GetRepeatedInt32(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_INT64: to->AddInt64(&message, field, from->GetRepeatedInt64(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_UINT32: to->AddUInt32(&message, field, from->GetRepeatedUInt32(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_UINT64: to->AddUInt64(&message, field, from->GetRepeatedUInt64(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_FLOAT: to->AddFloat(&message, field, from->GetRepeatedFloat(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_DOUBLE: to->AddDouble(&message, field, from->GetRepeatedDouble(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_BOOL: to->AddBool(&message, field, from->GetRepeatedBool(other, field, index)); break;
        case FieldDescriptor::CPPTYPE_ENUM: to->AddEnumValue(&message, field, from->GetRepeatedEnumValue(other, field, index)); break;
        }
        return;
    }
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE: to->MutableMessage(&message, field)->CopyFrom(from->GetMessage(other, field)); break;
    case FieldDescriptor::CPPTYPE_STRING: to->SetString(&message, field, from->GetString(other, field)); break;
    case FieldDescriptor::CPPTYPE_INT32: to->SetInt32(&message, field, from->GetInt32(other, field)); break;
    case FieldDescriptor::CPPTYPE_INT64: to->SetInt64(&message, field, from->GetInt64(other, field)); break;
    case FieldDescriptor::CPPTYPE_UINT32: to->SetUInt32(&message, field, from->GetUInt32(other, field)); break;
    case FieldDescriptor::CPPTYPE_UINT64: to->SetUInt64(&message, field, from->GetUInt64(other, field)); break;
    case FieldDescriptor::CPPTYPE_FLOAT: to->SetFloat(&message, field, from->GetFloat(other, field)); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: to->SetDouble(&message, field, from->GetDouble(other, field)); break;
    case FieldDescriptor::CPPTYPE_BOOL: to->SetBool(&message, field, from->GetBool(other, field)); break;
    case FieldDescriptor::CPPTYPE_ENUM: to->SetEnumValue(&message, field, from->GetEnumValue(other, field)); break;
    }
}

namespace {

std::size_t writeOut(const Message& message, std::uint8_t* out, std::size_t maxSize)
{
    // SerializePartial still writes messages that lack required fields. A result larger than
    // maxSize returns 0 and leaves out untouched.
    const std::string bytes = message.SerializePartialAsString();
    if (bytes.size() > maxSize)
        return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

// For seed 10, 10 % 8 is 2, so it mutates structurally with 1 + 10 % 3 = 2 changes. When the
// result does not fit, data still holds the original input, and byte mutation is applied to that.
std::size_t mutateSerialized(Message& message, std::uint8_t* data, std::size_t size, std::size_t maxSize,
                             unsigned int seed)
{
    // A share of plain byte mutation keeps the wire parser itself in play.
    if (seed % 8 == 0 || !message.ParsePartialFromArray(data, static_cast<int>(size)))
        return LLVMFuzzerMutate(data, size, maxSize);
    ProtoMutator mutator(seed);
    const int changes = 1 + static_cast<int>(seed % 3);
    for (int i = 0; i < changes; ++i)
        mutator.mutate(message);
    const std::size_t written = writeOut(message, data, maxSize);
    return written != 0 ? written : LLVMFuzzerMutate(data, size, maxSize);
}

// If either input fails to parse, it returns 0 and writes nothing to out.
std::size_t crossOverSerialized(Message& message, Message& other, const std::uint8_t* first, std::size_t firstSize,
                                const std::uint8_t* second, std::size_t secondSize, std::uint8_t* out,
                                std::size_t maxOutSize, unsigned int seed)
{
    if (!message.ParsePartialFromArray(first, static_cast<int>(firstSize))
        || !other.ParsePartialFromArray(second, static_cast<int>(secondSize)))
        return 0;
    ProtoMutator mutator(seed);
    mutator.crossOver(other, message);
    return writeOut(message, out, maxOutSize);
}

} // namespace PelmoraFuzz
