/*
 * Builds remappings from protocol messages, writes them back, and converts values between the two
 * domains. createFromMessage picks the subclass from the transform type and then runs
 * setFromMessage. That reads the shared fields and passes the transform-specific part to the
 * subclass through readTransformFromMessage; writeToMessage follows the same order. The linear
 * subclass scales between descriptor bounds, while the table subclass looks values up in a map.
 */
#include "API/Client/ParameterDescriptorRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

namespace {

using RemappingMessage = NebuProtocolMessage::ParameterDescriptorRemapping;

} // namespace

boost::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemapping::createFromMessage(
    const RemappingMessage& message)
{
    // Stays empty for an unknown transform type, so the caller gets no object at all instead of
    // one whose fields were never read.
    boost::shared_ptr<ParameterDescriptorRemapping> remapping;
    switch (message.transform_type()) {
    case RemappingMessage::TRANSFORM_LINEAR:
        remapping.reset(new ParameterDescriptorLinearRemapping());
        break;
    case RemappingMessage::TRANSFORM_TABLE:
        remapping.reset(new ParameterDescriptorTableRemapping());
        break;
    default:
        return remapping;
    }
    // Runs only after the subclass object exists, so the virtual readTransformFromMessage reaches
    // the subclass's own override.
    remapping->setFromMessage(message);
    return remapping;
}

void ParameterDescriptorRemapping::setFromMessage(const RemappingMessage& message)
{
    remapFromName = message.remap_from_descriptor_name();
    // An absent target reads as the message's default instance.
    targetDescriptor.setFromMessage(message.remap_to_descriptor());
    readTransformFromMessage(message);

    const ParameterDescriptor::ParameterType targetType = targetDescriptor.getType();
    const bool textTarget = targetType == ParameterDescriptor::String || targetType == ParameterDescriptor::StringList;
    // The converter is chosen after the target descriptor has been read, because the choice
    // depends on the target's type.
    textConverter = textTarget ? nullptr : &defaultTextConverter;
}

void ParameterDescriptorRemapping::writeToMessage(RemappingMessage* message) const
{
    message->set_remap_from_descriptor_name(remapFromName);
    targetDescriptor.writeToMessage(*message->mutable_remap_to_descriptor());
    message->set_transform_type(static_cast<RemappingMessage::TransformType>(getTransformType()));
    writeTransformToMessage(message);
}

Variant ParameterDescriptorLinearRemapping::mapValue(const ParameterDescriptor* source, const Variant& value) const
{
    return remapLinear(source, value, true);
}

Variant ParameterDescriptorLinearRemapping::unmapValue(const ParameterDescriptor* source, const Variant& value) const
{
    return remapLinear(source, value, false);
}

int32_t ParameterDescriptorLinearRemapping::getTransformType() const
{
    return RemappingMessage::TRANSFORM_LINEAR;
}

// A range of zero width on the dividing side cannot place the value, so
// every value then goes to the low end of the other range.
Variant ParameterDescriptorLinearRemapping::remapLinear(const ParameterDescriptor* source, const Variant& value,
    bool toTarget) const
{
    const ParameterDescriptor& target = getTargetDescriptor();
    // Mapping reads from the source and writes into the target, and unmapping swaps the two, so
    // one body serves both directions.
    const ParameterDescriptor& from = toTarget ? *source : target;
    const ParameterDescriptor& to = toTarget ? target : *source;
    const Variant fromMinimum = from.getMinimumValue();
    const Variant fromMaximum = from.getMaximumValue();
    const Variant toMinimum = to.getMinimumValue();
    const Variant toMaximum = to.getMaximumValue();

    // Example: from 0.0 .. 10.0 to 0.0 .. 100.0, a value of 2.5 gives (2.5 - 0) / 10 * 100 + 0 =
    // 25.
    if (holdsFloat(value)) {
        // Integer bounds are read as their numbers: reading them as 0 would
        // collapse both ranges.
        const float low = numericReading(fromMinimum);
        const float width = numericReading(fromMaximum) - low;
        const float toLow = numericReading(toMinimum);
        if (width == 0.0f)
            return floatValue(toLow);
        return floatValue((floatReading(value) - low) / width * (numericReading(toMaximum) - toLow) + toLow);
    }

    // Example: from 0 .. 127 to 0 .. 100, a value of 64 gives 64 / 127 * 100 ≈ 50.39, rounded to
    // 50, plus the target low of 0.
    const int64_t low = integerReading(fromMinimum);
    const int64_t width = integerReading(fromMaximum) - low;
    const int64_t toLow = integerReading(toMinimum);
    if (width == 0)
        return int32Value(static_cast<int32_t>(toLow));
    const int64_t toWidth = integerReading(toMaximum) - toLow;
    const float scaled = static_cast<float>(integerReading(value) - low) / static_cast<float>(width)
        * static_cast<float>(toWidth);
    // The sum is formed in 64 bits and passed through saturateToInt32 before it becomes an int32
    // value.
    return int32Value(saturateToInt32(toLow + roundToInt64(scaled)));
}

Variant ParameterDescriptorTableRemapping::mapValue(const ParameterDescriptor*, const Variant& value) const
{
    // A linear scan over each entry's to value; if several entries share one, the first in key
    // order wins.
    for (const auto& [key, entry] : table) {
        if (entry.to == value)
            return entry.from;
    }
    // An empty table has no first key to fall back on: pass the value through.
    if (table.empty())
        return value;
    // With no match, the from value of the lowest key is used, since std::map iterates in key
    // order. Example: entries (from 0, to 10) and (from 1, to 20) map 20 to 1 and 15 to 0.
    return table.begin()->second.from;
}

Variant ParameterDescriptorTableRemapping::unmapValue(const ParameterDescriptor*, const Variant& value) const
{
    // Looked up by the value's integer reading; a value with no entry comes back unchanged.
    const auto found = table.find(integerReading(value));
    if (found == table.end())
        return value;
    return found->second.to;
}

void ParameterDescriptorTableRemapping::writeTransformToMessage(RemappingMessage* message) const
{
    // Written in key order, so entries merged while reading go out as one and the received order
    // is lost.
    for (const auto& [key, entry] : table) {
        auto* written = message->add_transform_table();
        entry.from.writeToMessage(*written->mutable_from());
        entry.to.writeToMessage(*written->mutable_to());
    }
}

void ParameterDescriptorTableRemapping::readTransformFromMessage(const RemappingMessage& message)
{
    table.clear();
    for (const auto& received : message.transform_table()) {
        Entry entry;
        entry.from.setFromMessage(received.from());
        entry.to.setFromMessage(received.to());
        // The first key with a reading stays; the last to wins.
        const auto [position, inserted] = table.emplace(integerReading(entry.from), entry);
        // Example: (from 3, to 10) followed by (from 3, to 20) leaves one entry under key 3 with
        // to 20.
        if (!inserted)
            position->second.to = entry.to;
    }
}

int32_t ParameterDescriptorTableRemapping::getTransformType() const
{
    return RemappingMessage::TRANSFORM_TABLE;
}

} // namespace Pelmora
