/*
 * Tests ParameterDescriptorRemapping built from NebuProtocolMessage::ParameterDescriptorRemapping
 * messages and the ParameterDescriptorRemappingList that holds them. A remapping names the source
 * parameter it applies to, carries a target descriptor, and converts values either linearly
 * between the source descriptor's bounds and the target's or through a table of value pairs.
 * mapValue goes from the source range to the target and unmapValue back, with the source passed as
 * a descriptor pointer. The helpers build messages, and Source wraps a storage filled with bounds
 * only. The list tests cover lookup by name, removal, and writing to and reading from repeated
 * messages.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Client/ParameterDescriptorRemappingList.h"
#include "Parameter/ParameterTextConverter.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using RemappingMessage = NebuProtocolMessage::ParameterDescriptorRemapping;
using testing::int64Value;
using testing::textValue;

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

void setBounds(NebuProtocolMessage::ParameterDescriptor* descriptor, const Variant& minimum, const Variant& maximum)
{
    minimum.writeToMessage(*descriptor->mutable_min_value());
    maximum.writeToMessage(*descriptor->mutable_max_value());
}

RemappingMessage linearMessage(const std::string& name, const Variant& minimum, const Variant& maximum)
{
    RemappingMessage message;
    message.set_remap_from_descriptor_name(name);
    message.set_transform_type(RemappingMessage::TRANSFORM_LINEAR);
    setBounds(message.mutable_remap_to_descriptor(), minimum, maximum);
    return message;
}

RemappingMessage tableMessage(const std::string& name, std::initializer_list<std::pair<Variant, Variant>> entries)
{
    RemappingMessage message;
    message.set_remap_from_descriptor_name(name);
    message.set_transform_type(RemappingMessage::TRANSFORM_TABLE);
    // Each pair becomes one transform_table entry, in the order given, with keys left unsorted.
    for (const auto& [from, to] : entries) {
        auto* entry = message.add_transform_table();
        from.writeToMessage(*entry->mutable_from());
        to.writeToMessage(*entry->mutable_to());
    }
    return message;
}

// The instrument's own description of a parameter.
class Source {
public:
    // Only the bounds are set; everything else in the storage keeps its default.
    Source(const Variant& minimum, const Variant& maximum)
    {
        NebuProtocolMessage::ParameterDescriptor message;
        setBounds(&message, minimum, maximum);
        storage.setFromMessage(message);
    }

    const ParameterDescriptor* get() const { return &storage; }

private:
    ParameterDescriptorStorage storage;
};

TEST(DescriptorRemapping, LinearScalesBetweenIntegerRanges)
{
    const Source source(int32Value(0), int32Value(127));
    const auto remapping = ParameterDescriptorRemapping::createFromMessage(linearMessage("Cutoff", int32Value(0), int32Value(100)));
    ASSERT_TRUE(remapping);
    EXPECT_EQ(remapping->getTransformType(), RemappingMessage::TRANSFORM_LINEAR);
    struct Case {
        int32_t value;
        int32_t mapped;
        int32_t unmapped;
    };
    // Cases trace value * 100 / 127 rounded to nearest for mapValue and value * 127 / 100 for
    // unmapValue: 64 maps to 50.39, so 50, and unmaps to 81.28, so 81; 50 unmaps to exactly 63.5
    // and gives 64. Values beyond 0..127, like 254, are extrapolated, not clipped.
    const Case cases[] = {
        {64, 50, 81},
        {127, 100, 161},
        {254, 200, 323},
        {50, 39, 64},
        {100, 79, 127},
        {0, 0, 0},
        {-127, -100, -161},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remapping->mapValue(source.get(), int32Value(c.value)), int32Value(c.mapped)) << c.value;
        EXPECT_EQ(remapping->unmapValue(source.get(), int32Value(c.value)), int32Value(c.unmapped)) << c.value;
    }
}

TEST(DescriptorRemapping, LinearWithFloats)
{
    const Source unit(floatValue(0.0f), floatValue(1.0f));
    const auto bipolar = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("Pan", floatValue(-1.0f), floatValue(1.0f)));
    // With 0..1 mapped onto -1..1, 0.25 becomes -1 + 0.25 * 2 = -0.5, and unmapping reverses it
    // exactly.
    EXPECT_EQ(bipolar->mapValue(unit.get(), floatValue(0.25f)), floatValue(-0.5f));
    EXPECT_EQ(bipolar->unmapValue(unit.get(), floatValue(-0.5f)), floatValue(0.25f));

    // A float value reads integer bounds as their numbers, not as 0.
    const Source midi(int32Value(0), int32Value(127));
    const auto percent = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("Cutoff", int32Value(0), int32Value(100)));
    // 63.5 * 100 / 127 is exactly 50, and the result keeps the float kind of the input.
    EXPECT_EQ(percent->mapValue(midi.get(), floatValue(63.5f)), floatValue(50.0f));
    EXPECT_EQ(percent->unmapValue(midi.get(), floatValue(50.0f)), floatValue(63.5f));
}

TEST(DescriptorRemapping, LinearOverAZeroWidthRangeGivesTheOtherRangesLowEnd)
{
    const Source fixed(int32Value(5), int32Value(5));
    const Source midi(int32Value(0), int32Value(127));
    const auto toPercent = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("A", int32Value(10), int32Value(100)));
    const auto toPoint = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("B", int32Value(7), int32Value(7)));
    const auto toFloatPoint = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("C", floatValue(0.5f), floatValue(0.5f)));
    const auto toNothing = ParameterDescriptorRemapping::createFromMessage(linearMessage("D", Variant(), Variant()));

    // The source range 5..5 has no width, so any value maps to the target's low end 10, as an int
    // or a float following the input.
    EXPECT_EQ(toPercent->mapValue(fixed.get(), int32Value(99)), int32Value(10));
    EXPECT_EQ(toPercent->mapValue(fixed.get(), floatValue(99.0f)), floatValue(10.0f));
    // A point target gives 7 for any source value, and unmapping from it gives the source's low
    // end 0.
    EXPECT_EQ(toPoint->mapValue(midi.get(), int32Value(64)), int32Value(7));
    EXPECT_EQ(toPoint->unmapValue(midi.get(), int32Value(64)), int32Value(0));
    EXPECT_EQ(toFloatPoint->unmapValue(midi.get(), floatValue(3.0f)), floatValue(0.0f));
    // Empty target bounds read as 0..0, so this unmap takes the zero-width path and gives int 0,
    // even for a text input.
    EXPECT_EQ(toNothing->unmapValue(midi.get(), textValue("12")), int32Value(0));
    EXPECT_EQ(toNothing->mapValue(midi.get(), int32Value(64)), int32Value(0));
}

TEST(DescriptorRemapping, LinearAcrossTheWhole32BitRangeSaturates)
{
    const Source wide(int32Value(int32Min), int32Value(int32Max));
    const auto percent = ParameterDescriptorRemapping::createFromMessage(
        linearMessage("Wide", int32Value(0), int32Value(100)));
    // The ends map onto 0 and 100 without overflow; unmapping 200 or -100 would land far outside
    // int32, and the result stops at int32Max or int32Min instead of wrapping.
    EXPECT_EQ(percent->mapValue(wide.get(), int32Value(int32Max)), int32Value(100));
    EXPECT_EQ(percent->mapValue(wide.get(), int32Value(int32Min)), int32Value(0));
    EXPECT_EQ(percent->unmapValue(wide.get(), int32Value(100)), int32Value(int32Max));
    EXPECT_EQ(percent->unmapValue(wide.get(), int32Value(0)), int32Value(int32Min));
    EXPECT_EQ(percent->unmapValue(wide.get(), int32Value(200)), int32Value(int32Max));
    EXPECT_EQ(percent->unmapValue(wide.get(), int32Value(-100)), int32Value(int32Min));
}

TEST(DescriptorRemapping, TableMapsBothWays)
{
    const Source source(int32Value(0), int32Value(127));
    // Pairs are given unsorted; the keys are the from values 30, 10 and 20.
    const auto remapping = ParameterDescriptorRemapping::createFromMessage(tableMessage("Mode",
        {{int32Value(30), int32Value(3)}, {int32Value(10), int32Value(1)}, {int32Value(20), int32Value(2)}}));
    ASSERT_TRUE(remapping);
    EXPECT_EQ(remapping->getTransformType(), RemappingMessage::TRANSFORM_TABLE);

    // unmapValue looks a value up among the from keys and returns its to value; an unmatched
    // value, text included, comes back unchanged.
    EXPECT_EQ(remapping->unmapValue(source.get(), int32Value(20)), int32Value(2));
    EXPECT_EQ(remapping->unmapValue(source.get(), int32Value(25)), int32Value(25));
    EXPECT_EQ(remapping->unmapValue(source.get(), textValue("20")), textValue("20"));
    // mapValue goes the other way, finding the entry whose to value equals the input and returning
    // its from.
    EXPECT_EQ(remapping->mapValue(source.get(), int32Value(3)), int32Value(30));
    // No match: the smallest key; the 64-bit 3 is not the 32-bit 3.
    EXPECT_EQ(remapping->mapValue(source.get(), int32Value(7)), int32Value(10));
    EXPECT_EQ(remapping->mapValue(source.get(), int64Value(3)), int32Value(10));
}

TEST(DescriptorRemapping, TableKeysWithOneReadingAreOneEntry)
{
    // Keys collide by integer reading: the two 10s become one entry, and text "a" and the empty
    // Variant both read as 0.
    const auto remapping = ParameterDescriptorRemapping::createFromMessage(tableMessage("Mode",
        {{int32Value(10), int32Value(1)}, {int32Value(10), int32Value(5)}, {textValue("a"), int32Value(7)},
            {Variant(), int32Value(8)}}));
    const auto& table = dynamic_cast<ParameterDescriptorTableRemapping&>(*remapping).getTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(10).to, int32Value(5));
    // The first key with reading 0 stays; the last paired value wins.
    EXPECT_EQ(table.at(0).from, textValue("a"));
    EXPECT_EQ(table.at(0).to, int32Value(8));
    // No to value equals 1, since the entries now hold 5 and 8, so mapValue falls back to the
    // smallest key, 0, whose from is "a"; a null source descriptor is enough here.
    EXPECT_EQ(remapping->mapValue(nullptr, int32Value(1)), textValue("a"));
}

TEST(DescriptorRemapping, EmptyTablePassesValuesThrough)
{
    const auto remapping = ParameterDescriptorRemapping::createFromMessage(tableMessage("Empty", {}));
    ASSERT_TRUE(remapping);
    // An empty table returns the input unchanged in both directions.
    EXPECT_EQ(remapping->mapValue(nullptr, int32Value(7)), int32Value(7));
    EXPECT_EQ(remapping->unmapValue(nullptr, int32Value(7)), int32Value(7));
}

TEST(DescriptorRemapping, TargetDescriptorAndTextConverterFollowTheMessage)
{
    struct Case {
        NebuProtocolMessage::ParameterDescriptor::Type type;
        bool hasConverter;
    };
    const Case cases[] = {
        {NebuProtocolMessage::ParameterDescriptor::NUMERIC_INT, true},
        {NebuProtocolMessage::ParameterDescriptor::STRING, false},
        {NebuProtocolMessage::ParameterDescriptor::STRING_LIST, false},
        {NebuProtocolMessage::ParameterDescriptor::MULTISAMPLE_SELECTOR, true},
    };
    for (const Case& c : cases) {
        RemappingMessage message = linearMessage("Shape", int32Value(0), int32Value(3));
        message.mutable_remap_to_descriptor()->set_type(c.type);
        message.mutable_remap_to_descriptor()->set_name("Target");
        const auto remapping = ParameterDescriptorRemapping::createFromMessage(message);
        // NUMERIC_INT and MULTISAMPLE_SELECTOR targets get the shared default text converter;
        // STRING and STRING_LIST targets get null.
        EXPECT_EQ(remapping->getTextConverter(), c.hasConverter ? &defaultTextConverter : nullptr) << c.type;
        // The source name comes from remap_from_descriptor_name, while the target's name and
        // maximum come from remap_to_descriptor.
        EXPECT_EQ(remapping->getRemapFromName(), "Shape");
        EXPECT_STREQ(remapping->getTargetDescriptor().getName(), "Target");
        EXPECT_EQ(remapping->getTargetDescriptor().getMaximum(), 3);
    }

    // An absent target reads as a descriptor with every field at its default.
    RemappingMessage bare;
    bare.set_remap_from_descriptor_name("Bare");
    const auto remapping = ParameterDescriptorRemapping::createFromMessage(bare);
    ASSERT_TRUE(remapping);
    EXPECT_EQ(remapping->getTargetDescriptor().getType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(remapping->getTargetDescriptor().getMinimumValue(), Variant());
    // The default target type is NumericInt, so the default text converter is chosen here too.
    EXPECT_EQ(remapping->getTextConverter(), &defaultTextConverter);
}

TEST(DescriptorRemapping, UnknownTransformTypeMakesNoRemapping)
{
    RemappingMessage message = linearMessage("Odd", int32Value(0), int32Value(1));
    message.set_transform_type(static_cast<RemappingMessage::TransformType>(2));
    // createFromMessage returns a null pointer for a transform type it does not handle, rather
    // than a remapping.
    EXPECT_FALSE(ParameterDescriptorRemapping::createFromMessage(message));
}

TEST(DescriptorRemapping, ListFindsByExactNameInOrder)
{
    ParameterDescriptorRemappingList list;
    // first and second share the name Cutoff, so the order in the list decides which one a lookup
    // returns.
    const auto first = ParameterDescriptorRemapping::createFromMessage(linearMessage("Cutoff", int32Value(0), int32Value(1)));
    const auto second = ParameterDescriptorRemapping::createFromMessage(linearMessage("Cutoff", int32Value(0), int32Value(2)));
    const auto other = ParameterDescriptorRemapping::createFromMessage(linearMessage("Resonance", int32Value(0), int32Value(3)));
    list.add(first);
    list.add(second);
    list.add(other);
    // Null is not stored: after first is removed only second and other remain, as the size of 2
    // below shows.
    list.add(nullptr);

    // findRemapping returns the earliest added match, compares names exactly and gives null for a
    // miss.
    EXPECT_EQ(list.findRemapping("Cutoff"), first);
    EXPECT_EQ(list.findRemapping("Resonance"), other);
    EXPECT_FALSE(list.findRemapping("cutoff"));
    EXPECT_FALSE(list.findRemapping("Cutoff "));
    EXPECT_FALSE(list.findRemapping(""));

    list.remove(first);
    EXPECT_EQ(list.findRemapping("Cutoff"), second);
    // Removing first again finds nothing and changes nothing.
    list.remove(first);
    EXPECT_EQ(list.getRemappings().size(), 2u);

    // The same remapping twice: removal takes the first entry only.
    list.add(other);
    list.remove(other);
    ASSERT_EQ(list.getRemappings().size(), 2u);
    EXPECT_EQ(list.getRemappings()[0], second);
    EXPECT_EQ(list.getRemappings()[1], other);
}

TEST(DescriptorRemapping, ListRoundTripThroughMessages)
{
    ParameterDescriptorRemappingList list;
    // A linear remapping with bounds -10..10, then a table whose pairs are given out of key order.
    list.add(ParameterDescriptorRemapping::createFromMessage(linearMessage("Cutoff", int32Value(-10), int32Value(10))));
    list.add(ParameterDescriptorRemapping::createFromMessage(
        tableMessage("Mode", {{int32Value(30), int32Value(3)}, {int32Value(10), int32Value(1)}})));

    google::protobuf::RepeatedPtrField<RemappingMessage> messages;
    // Each remapping is appended as one message, in list order.
    list.writeToMessage(&messages);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].remap_from_descriptor_name(), "Cutoff");
    EXPECT_EQ(messages[0].transform_type(), RemappingMessage::TRANSFORM_LINEAR);
    EXPECT_EQ(messages[0].remap_to_descriptor().min_value().int_value(), -10);
    EXPECT_EQ(messages[0].transform_table_size(), 0);
    // Table entries go out in ascending key order.
    ASSERT_EQ(messages[1].transform_table_size(), 2);
    EXPECT_EQ(messages[1].transform_table(0).from().int_value(), 10);
    EXPECT_EQ(messages[1].transform_table(1).to().int_value(), 3);

    // A message of an unknown transform is skipped on reading.
    RemappingMessage* odd = messages.Add();
    odd->set_remap_from_descriptor_name("Odd");
    odd->set_transform_type(static_cast<RemappingMessage::TransformType>(5));

    ParameterDescriptorRemappingList copy;
    copy.add(ParameterDescriptorRemapping::createFromMessage(linearMessage("Stale", int32Value(0), int32Value(1))));
    // readFromMessage replaces the list, so Stale is gone, and drops the message of transform type
    // 5, leaving two remappings.
    copy.readFromMessage(messages);
    ASSERT_EQ(copy.getRemappings().size(), 2u);
    EXPECT_FALSE(copy.findRemapping("Stale"));
    EXPECT_FALSE(copy.findRemapping("Odd"));
    const auto cutoff = copy.findRemapping("Cutoff");
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(cutoff->getTargetDescriptor().getMinimum(), -10);
    EXPECT_EQ(cutoff->getTargetDescriptor().getMaximum(), 10);
    const auto mode = copy.findRemapping("Mode");
    ASSERT_TRUE(mode);
    // The table survives the trip: unmapping 30 gives 3, and mapping 1 gives its from key 10.
    EXPECT_EQ(mode->unmapValue(nullptr, int32Value(30)), int32Value(3));
    EXPECT_EQ(mode->mapValue(nullptr, int32Value(1)), int32Value(10));
}

} // namespace
} // namespace Pelmora
