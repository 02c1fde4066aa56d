/*
 * Checks the protobuf form of a descriptor: what writeToMessage puts into a
 * NebuProtocolMessage::ParameterDescriptor, and how ParameterDescriptorStorage answers after
 * setFromMessage. overTheWire serialises and parses each message again, so checks see only what
 * survives encoding. The tests cover which fields are written or skipped, appending of value
 * groups, storage falling back to plain base behaviour for everything a message does not carry,
 * the table between local and stored type numbers in both directions, and full round trips whose
 * re-serialised bytes must match.
 */
#include <gtest/gtest.h>

#include <string>

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterDescriptorStorage.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "TestDescriptors.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using Message = NebuProtocolMessage::ParameterDescriptor;
using testing::RangeDescriptor;
using testing::UnitTextConverter;

// Serialises and parses again, so that what is checked is what travels.
Message overTheWire(const Message& message)
{
    Message received;
    // A parse failure is reported here, but the partly filled message is still returned.
    EXPECT_TRUE(received.ParseFromString(message.SerializeAsString()));
    return received;
}

TEST(DescriptorMessage, WritesEverySettledField)
{
    UnitTextConverter unitConverter;
    // The fifth argument true is what sets can_modulate; allow_undo comes out true although no
    // such argument is passed.
    const BasicParameterDescriptor cutoff("Cutoff", -64, 63, ParameterDescriptor::Toggle, true, &unitConverter);
    Message message;
    cutoff.writeToMessage(message);
    message = overTheWire(message);

    EXPECT_EQ(message.name(), "Cutoff");
    EXPECT_EQ(message.min_value().value_type_case(), NebuProtocolMessage::Value::kIntValue);
    EXPECT_EQ(message.min_value().int_value(), -64);
    EXPECT_EQ(message.max_value().int_value(), 63);
    EXPECT_TRUE(message.can_modulate());
    EXPECT_TRUE(message.allow_undo());
    EXPECT_EQ(message.type(), Message::TOGGLE);
    EXPECT_EQ(message.unit_text(), "Hz");
    EXPECT_EQ(message.max_text_length(), 5);
    // No taper and no value groups were given, so neither is written.
    EXPECT_FALSE(message.has_control_taper());
    EXPECT_EQ(message.value_group_name_size(), 0);
}

TEST(DescriptorMessage, SkippedFieldsKeepWhatTheMessageHeld)
{
    // An empty name and no converters: name, unit text and length are left unset, while the 0..0
    // bounds are still written.
    IntParameterDescriptor unnamed("");
    Message message;
    unnamed.writeToMessage(message);
    EXPECT_EQ(message.name(), "");
    EXPECT_EQ(message.unit_text(), "");
    EXPECT_EQ(message.max_text_length(), 0);
    EXPECT_FALSE(message.has_control_taper());
    EXPECT_TRUE(message.has_min_value());
    EXPECT_TRUE(message.has_max_value());

    // These preset fields survive a second write, so writing does not clear fields the descriptor
    // has nothing for.
    message.set_name("Kept");
    message.set_unit_text("ms");
    message.set_max_text_length(9);
    unnamed.writeToMessage(message);
    EXPECT_EQ(message.name(), "Kept");
    EXPECT_EQ(message.unit_text(), "ms");
    EXPECT_EQ(message.max_text_length(), 9);
}

TEST(DescriptorMessage, WritesTaperAndAppendsValueGroups)
{
    // Two break points from 0 to 100 make a piecewise linear taper to be written into the message.
    PiecewiseLinearParameterControlTaper taper;
    taper.addBreakPoint({0.0f, int32Value(0)});
    taper.addBreakPoint({1.0f, int32Value(100)});
    RangeDescriptor range(0, 100);
    range.taper = &taper;
    range.groups = {"Low", "Mid", "High"};

    Message message;
    range.writeToMessage(message);
    ASSERT_EQ(message.value_group_name_size(), 3);
    EXPECT_EQ(message.value_group_name(0), "Low");
    EXPECT_EQ(message.value_group_name(2), "High");
    ASSERT_TRUE(message.has_control_taper());
    EXPECT_EQ(message.control_taper().piecewise_linear().break_point_size(), 2);

    // Writing again into the same message appends the three names a second time, giving six, with
    // index 3 starting over at "Low".
    range.writeToMessage(message);
    EXPECT_EQ(message.value_group_name_size(), 6);
    EXPECT_EQ(message.value_group_name(3), "Low");
}

TEST(DescriptorMessage, StorageAnswersFromTheMessage)
{
    Message message;
    message.set_name("Resonance");
    message.mutable_min_value()->set_int_value(0);
    message.mutable_max_value()->set_int_value(127);
    message.set_type(Message::NUMERIC_INT);
    message.set_unit_text("%");
    message.set_max_text_length(4);
    message.set_can_modulate(true);
    message.set_allow_undo(true);

    ParameterDescriptorStorage storage;
    // Every field of the message is set, so each getter below has a value to report.
    storage.setFromMessage(overTheWire(message));
    EXPECT_STREQ(storage.getName(), "Resonance");
    EXPECT_EQ(storage.getMinimum(), 0);
    EXPECT_EQ(storage.getMaximum(), 127);
    EXPECT_EQ(storage.getMinimumValue(), int32Value(0));
    EXPECT_EQ(storage.getType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(storage.getUnitText(), "%");
    EXPECT_EQ(storage.getMaxTextLength(), 4);
    EXPECT_TRUE(storage.canModulate());
    EXPECT_TRUE(storage.allowsUndo());
    // Everything else is the plain base descriptor's.
    EXPECT_EQ(storage.convertValueToText(int32Value(5)), "");
    EXPECT_EQ(storage.convertTextToValue("5"), int32Value(0));
    // Neither validation nor clipping uses the stored 0..127: 1000 and text are both accepted, and
    // clipping leaves 1000 as it is.
    EXPECT_TRUE(storage.isValidValue(int32Value(1000)));
    EXPECT_TRUE(storage.isValidValue(testing::textValue("x")));
    Variant unclipped = int32Value(1000);
    storage.clipValue(unclipped);
    EXPECT_EQ(unclipped, int32Value(1000));
    EXPECT_EQ(storage.getControlTaper(), nullptr);
}

TEST(DescriptorMessage, StorageKeepsNonIntegerBoundsButReadsThemAsZero)
{
    Message message;
    message.mutable_min_value()->set_float_value(0.5f);
    ParameterDescriptorStorage storage;
    storage.setFromMessage(message);
    // The float bound is kept as the Variant it was, while getMinimum reads it as 0; an absent
    // bound is an empty Variant and also reads as 0.
    EXPECT_EQ(storage.getMinimumValue(), floatValue(0.5f));
    EXPECT_EQ(storage.getMinimum(), 0);
    EXPECT_EQ(storage.getMaximumValue(), Variant());
    EXPECT_EQ(storage.getMaximum(), 0);
}

TEST(DescriptorMessage, StorageReadsTheTypeThroughTheTable)
{
    struct Case {
        int stored;
        ParameterDescriptor::ParameterType local;
    };
    // Stored 0 to 5 pair with the first six local types in order, 6, 7 and 8 pair with
    // ObjectAlias, ObjectSelector and MultisampleSelector, and numbers outside the table fall back
    // to NumericInt.
    const Case cases[] = {
        {0, ParameterDescriptor::NumericInt},
        {1, ParameterDescriptor::NumericFloat},
        {2, ParameterDescriptor::String},
        {3, ParameterDescriptor::StringList},
        {4, ParameterDescriptor::Toggle},
        {5, ParameterDescriptor::DatabaseSelector},
        {6, ParameterDescriptor::ObjectAlias},
        {7, ParameterDescriptor::ObjectSelector},
        {8, ParameterDescriptor::MultisampleSelector},
        {12, ParameterDescriptor::NumericInt},
        {-1, ParameterDescriptor::NumericInt},
    };
    for (const Case& c : cases) {
        Message message;
        message.set_type(static_cast<Message::Type>(c.stored));
        ParameterDescriptorStorage storage;
        storage.setFromMessage(overTheWire(message));
        EXPECT_EQ(storage.getType(), c.local) << c.stored;
    }
}

TEST(DescriptorMessage, StorageReplacesEveryFieldOnRefill)
{
    ParameterDescriptorStorage storage;
    // A fresh storage reports empty and default values before any message is read.
    EXPECT_STREQ(storage.getName(), "");
    EXPECT_EQ(storage.getType(), ParameterDescriptor::NumericInt);
    EXPECT_FALSE(storage.canModulate());
    EXPECT_FALSE(storage.allowsUndo());
    EXPECT_EQ(storage.getNumValueGroups(), 0);
    EXPECT_EQ(storage.getMinimumValue(), Variant());

    Message first;
    first.set_name("First");
    first.set_unit_text("dB");
    first.set_can_modulate(true);
    first.mutable_min_value()->set_int_value(3);
    for (const char* name : {"x", "y", "z"})
        first.add_value_group_name(name);
    storage.setFromMessage(first);
    EXPECT_EQ(storage.getNumValueGroups(), 3);

    Message second;
    second.add_value_group_name("a");
    second.add_value_group_name("b");
    // The second message carries only two group names, yet refilling clears the name, unit,
    // modulation and minimum from the first and replaces its three groups rather than adding to
    // them.
    storage.setFromMessage(second);
    EXPECT_STREQ(storage.getName(), "");
    EXPECT_EQ(storage.getUnitText(), "");
    EXPECT_FALSE(storage.canModulate());
    EXPECT_EQ(storage.getMinimumValue(), Variant());
    ASSERT_EQ(storage.getNumValueGroups(), 2);
    EXPECT_STREQ(storage.getValueGroupName(0), "a");
    EXPECT_STREQ(storage.getValueGroupName(1), "b");
    // An index past either end gives an empty name.
    EXPECT_STREQ(storage.getValueGroupName(2), "");
    EXPECT_STREQ(storage.getValueGroupName(-1), "");
}

TEST(DescriptorMessage, RoundTripThroughStorageForEveryType)
{
    UnitTextConverter unitConverter;
    for (int32_t type = 0; type < ParameterDescriptor::numParameterTypes; ++type) {
        const auto localType = static_cast<ParameterDescriptor::ParameterType>(type);
        // canModulate alternates with the parity of the type, so both values make the round trip.
        const BasicParameterDescriptor original("Drive", -20, 300, localType, type % 2 == 0, &unitConverter);
        Message message;
        original.writeToMessage(message);
        // Stored number for each local type in loop order: local 6 is stored as 8, and locals 7
        // and 8 as 6 and 7.
        const int32_t storedTypes[] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
        EXPECT_EQ(message.type(), storedTypes[type]) << type;

        ParameterDescriptorStorage storage;
        storage.setFromMessage(overTheWire(message));
        EXPECT_STREQ(storage.getName(), "Drive");
        EXPECT_EQ(storage.getType(), localType) << type;
        EXPECT_EQ(storage.getMinimum(), -20);
        EXPECT_EQ(storage.getMaximum(), 300);
        EXPECT_EQ(storage.canModulate(), type % 2 == 0) << type;
        EXPECT_TRUE(storage.allowsUndo());
        EXPECT_EQ(storage.getUnitText(), "Hz");
        EXPECT_EQ(storage.getMaxTextLength(), 5);

        // The storage writes back what it read.
        Message again;
        storage.writeToMessage(again);
        // Comparing serialised bytes checks that nothing read from the message is lost or added
        // when it is written back.
        EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString()) << type;
    }
}

TEST(DescriptorMessage, RoundTripKeepsValueGroupNames)
{
    RangeDescriptor range(1, 3);
    range.groups = {"One", "Two", "Three"};
    Message message;
    range.writeToMessage(message);
    ParameterDescriptorStorage storage;
    storage.setFromMessage(overTheWire(message));
    ASSERT_EQ(storage.getNumValueGroups(), 3);
    EXPECT_STREQ(storage.getValueGroupName(0), "One");
    EXPECT_STREQ(storage.getValueGroupName(2), "Three");
    // RangeDescriptor writes its name "Range", which the storage keeps next to the groups.
    EXPECT_STREQ(storage.getName(), "Range");
}

} // namespace
} // namespace Pelmora
