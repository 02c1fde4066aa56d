/*
 * Checks how the descriptor classes clip, validate and convert values: the shared
 * defaultValueDescriptor, BasicParameterDescriptor with and without converters,
 * IntParameterDescriptor's converter fallback, FixedStringListParameterDescriptor, and the
 * ModulationIntensityParameterDescriptor a modulatable descriptor hands out. Most tests run small
 * case tables through clipValue, isValidValue or a convert method and print the input on failure.
 * A rule met again and again is that only a 32-bit integer Variant is read by its number, and
 * every other kind reads as 0 before any clipping. Intensity descriptors are checked to span their
 * parent's range in both directions and to saturate at the int32 limits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "TestDescriptors.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using testing::int64Value;
using testing::textValue;
using testing::UnitTextConverter;

// The int32 limits let the cases reach both ends of the integer reading, where clipping and
// saturation are tested.
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

TEST(DescriptorFamily, DefaultValueDescriptorPinsEverythingToZero)
{
    EXPECT_STREQ(defaultValueDescriptor.getName(), "Dummy");
    EXPECT_EQ(defaultValueDescriptor.getType(), ParameterDescriptor::NumericInt);
    // One input of each Variant kind, the empty one included, so the pinned result is checked for
    // every kind and not only for integers.
    const Variant values[] = {int32Value(42), int32Value(-7), int64Value(5), floatValue(3.5f), textValue("12"), Variant()};
    for (const Variant& value : values) {
        // clipValue works in place, so a copy is clipped and the untouched value stays for the
        // text conversion and the failure message.
        Variant clipped = value;
        defaultValueDescriptor.clipValue(clipped);
        EXPECT_EQ(clipped, int32Value(0)) << value.toString();
        EXPECT_EQ(defaultValueDescriptor.convertValueToText(value), "0") << value.toString();
    }
    EXPECT_TRUE(defaultValueDescriptor.isValidValue(int32Value(0)));
    // A text value counts as valid while 1 and -1 do not, so validity follows the integer reading,
    // which is 0 for text, and not the digits.
    EXPECT_TRUE(defaultValueDescriptor.isValidValue(textValue("12")));
    EXPECT_FALSE(defaultValueDescriptor.isValidValue(int32Value(1)));
    EXPECT_FALSE(defaultValueDescriptor.isValidValue(int32Value(-1)));
}

TEST(DescriptorFamily, ClipsAndValidatesByIntegerReading)
{
    const BasicParameterDescriptor range("Level", -10, 10);
    const BasicParameterDescriptor positive("Gain", 5, 10);
    const BasicParameterDescriptor inverted("Odd", 10, 0);
    struct Case {
        const BasicParameterDescriptor& descriptor;
        Variant value;
        int32_t clipped;
        bool valid;
    };
    // Worked pair: floatValue(7.5f) reads as 0, which lies inside range and so stays 0 and is
    // valid, but lies below positive's minimum 5, so there it clips up to 5 and is invalid.
    const Case cases[] = {
        {range, int32Value(3), 3, true},
        {range, int32Value(-10), -10, true},
        {range, int32Value(10), 10, true},
        {range, int32Value(11), 10, false},
        {range, int32Value(-11), -10, false},
        {range, int32Value(int32Max), 10, false},
        {range, int32Value(int32Min), -10, false},
        // Anything but a 32-bit integer reads as 0.
        {range, int64Value(7), 0, true},
        {range, floatValue(7.5f), 0, true},
        {range, textValue("7"), 0, true},
        {range, Variant(), 0, true},
        {positive, floatValue(7.5f), 5, false},
        {positive, textValue("7"), 5, false},
        // An inverted range clips everything to its maximum and accepts nothing.
        {inverted, int32Value(5), 0, false},
        {inverted, int32Value(20), 0, false},
        {inverted, int32Value(-5), 0, false},
    };
    for (const Case& c : cases) {
        Variant value = c.value;
        // Clipping a copy keeps c.value as given, so isValidValue below judges the original input
        // rather than the clipped one.
        c.descriptor.clipValue(value);
        EXPECT_EQ(value, int32Value(c.clipped)) << c.descriptor.getName() << ' ' << c.value.toString();
        EXPECT_EQ(c.descriptor.isValidValue(c.value), c.valid) << c.descriptor.getName() << ' ' << c.value.toString();
    }
}

TEST(DescriptorFamily, TextConversionGoesThroughTheConverterAndClips)
{
    UnitTextConverter unitConverter;
    const BasicParameterDescriptor plain("Plain", -100, 100);
    const BasicParameterDescriptor withSign("Signed", -100, 100, ParameterDescriptor::NumericInt, false,
        &signedTextConverter);
    const BasicParameterDescriptor withUnit("Unit", 0, 1000, ParameterDescriptor::NumericInt, false, &unitConverter);

    EXPECT_EQ(plain.convertTextToValue("42"), int32Value(42));
    // Text is parsed and then clipped: 250 becomes 100, and a number far beyond int32 still lands
    // on the minimum -100.
    EXPECT_EQ(plain.convertTextToValue("250"), int32Value(100));
    EXPECT_EQ(plain.convertTextToValue("-99999999999"), int32Value(-100));
    EXPECT_EQ(plain.convertTextToValue("volume"), int32Value(0));
    EXPECT_EQ(plain.convertValueToText(int32Value(500)), "100");
    // A float reads as 0 before formatting, so 50.0f prints as "0", not "50".
    EXPECT_EQ(plain.convertValueToText(floatValue(50.0f)), "0");
    // The signed converter formats with a plus sign, and when parsing it accepts a leading space
    // and a trailing unit.
    EXPECT_EQ(withSign.convertValueToText(int32Value(5)), "+5");
    EXPECT_EQ(withSign.convertTextToValue(" +5 dB"), int32Value(5));

    // Without a text converter the length is 0 and the unit empty; with the test's
    // UnitTextConverter the descriptor reports 5 and "Hz".
    EXPECT_EQ(plain.getMaxTextLength(), 0);
    EXPECT_EQ(plain.getUnitText(), "");
    EXPECT_EQ(withUnit.getMaxTextLength(), 5);
    EXPECT_EQ(withUnit.getUnitText(), "Hz");
}

TEST(DescriptorFamily, StorageConversionClipsBeforeAndAfterTheConverter)
{
    // Conversion to and from storage clips to 0..8 on both sides of parameterTypeStorageConverter,
    // which the cases show mapping 6 to 8 and 8 to 7.
    const BasicParameterDescriptor types("Type", 0, 8, ParameterDescriptor::NumericInt, false, nullptr,
        &parameterTypeStorageConverter);
    EXPECT_EQ(types.convertValueToStorage(int32Value(6)), int32Value(8));
    // 20 is first clipped to 8 and then converted, so it is stored as 7.
    EXPECT_EQ(types.convertValueToStorage(int32Value(20)), int32Value(7));
    // Reading back, stored 8 converts to 6, the inverse of the first case.
    EXPECT_EQ(types.convertValueFromStorage(int32Value(8)), int32Value(6));
    EXPECT_EQ(types.convertValueFromStorage(textValue("x")), int32Value(0));

    const BasicParameterDescriptor plain("Plain", 0, 10);
    // Without a storage converter both directions still clip: 11 is stored as 10, and -3 read from
    // storage becomes 0.
    EXPECT_EQ(plain.convertValueToStorage(int32Value(11)), int32Value(10));
    EXPECT_EQ(plain.convertValueFromStorage(int32Value(-3)), int32Value(0));
    EXPECT_EQ(plain.convertValueFromStorage(textValue("4")), int32Value(0));
}

TEST(DescriptorFamily, SetConvertersFallsBackToTheSharedDefaults)
{
    // Only the converters are given after the name, so the range stays 0..0, as the last two
    // checks show.
    IntParameterDescriptor descriptor("Int", &signedTextConverter, &parameterTypeStorageConverter);
    EXPECT_EQ(descriptor.getTextConverter(), &signedTextConverter);
    // Passing null does not leave the descriptor without converters: each getter then returns the
    // shared default.
    descriptor.setConverters(nullptr, nullptr);
    EXPECT_EQ(descriptor.getTextConverter(), &defaultTextConverter);
    EXPECT_EQ(descriptor.getStorageConverter(), &defaultStorageConverter);
    EXPECT_EQ(descriptor.getMinimum(), 0);
    EXPECT_EQ(descriptor.getMaximum(), 0);
}

TEST(DescriptorFamily, StringListReadsIndicesAndExactTexts)
{
    static const char* const entries[] = {"Sine", "Saw", "Square wave"};
    // The trailing arguments are null, false for modulation and the minimum index 1; the maximum
    // is the last index, 2, and the text length is that of the longest entry, "Square wave" at 11.
    const FixedStringListParameterDescriptor list("Shape", entries, 3, nullptr, false, 1);

    EXPECT_EQ(list.getType(), ParameterDescriptor::StringList);
    EXPECT_EQ(list.getMinimum(), 1);
    EXPECT_EQ(list.getMaximum(), 2);
    EXPECT_EQ(list.getMaxTextLength(), 11);
    EXPECT_FALSE(list.canModulate());
    EXPECT_EQ(list.getModulationIntensityDescriptor(), nullptr);

    struct TextCase {
        std::string text;
        int32_t index;
    };
    // Matching is exact, so case, a trailing space or a prefix all miss, and a miss gives 0 even
    // though 0 lies below the minimum 1.
    const TextCase texts[] = {{"Saw", 1}, {"saw", 0}, {"Saw ", 0}, {"Sa", 0}, {"Square wave", 2}, {"", 0}};
    for (const TextCase& c : texts)
        EXPECT_EQ(list.convertTextToValue(c.text), int32Value(c.index)) << '"' << c.text << '"';

    struct IndexCase {
        Variant value;
        const char* text;
    };
    // Neither the minimum nor clipping applies to the text of an index.
    const IndexCase indices[] = {{int32Value(0), "Sine"}, {int32Value(2), "Square wave"}, {int32Value(3), ""},
        {int32Value(5), ""}, {int32Value(-1), ""}, {int32Value(int32Min), ""}, {textValue("2"), "Sine"},
        {Variant(), "Sine"}};
    // Non-integer values read as index 0 and so show the first entry.
    for (const IndexCase& c : indices)
        EXPECT_EQ(list.convertValueToText(c.value), c.text) << c.value.toString();
}

TEST(DescriptorFamily, EmptyStringListHasNoTexts)
{
    // With no entries the maximum is 0 - 1 = -1, below the minimum, and every lookup finds
    // nothing.
    const FixedStringListParameterDescriptor list("Nothing", nullptr, 0);
    EXPECT_EQ(list.getMaxTextLength(), 0);
    EXPECT_EQ(list.getMaximum(), -1);
    EXPECT_EQ(list.convertValueToText(int32Value(0)), "");
    EXPECT_EQ(list.convertTextToValue(""), int32Value(0));
}

TEST(DescriptorFamily, ModulationIntensitySpansTheParentsControlRangeBothWays)
{
    UnitTextConverter unitConverter;
    // The fifth argument true makes the descriptor modulatable; its Toggle type is not passed on,
    // as the intensity reports NumericInt.
    const BasicParameterDescriptor parent("Pitch", -64, 63, ParameterDescriptor::Toggle, true, &unitConverter,
        &parameterTypeStorageConverter);
    ASSERT_TRUE(parent.canModulate());
    auto* intensity = dynamic_cast<ModulationIntensityParameterDescriptor*>(parent.getModulationIntensityDescriptor());
    ASSERT_NE(intensity, nullptr);

    EXPECT_STREQ(intensity->getName(), "Pitch Modulation Intensity");
    // The parent spans 63 - (-64) = 127, so the intensity runs from -127 to 127 and an offset can
    // cover the full width in either direction.
    EXPECT_EQ(intensity->getMinimum(), -127);
    EXPECT_EQ(intensity->getMaximum(), 127);
    EXPECT_EQ(intensity->getType(), ParameterDescriptor::NumericInt);
    EXPECT_EQ(intensity->getTag(), 0);
    EXPECT_EQ(intensity->getUnitText(), "Hz");
    // Converters not given are the parent's.
    EXPECT_EQ(intensity->getTextConverter(), &unitConverter);
    EXPECT_EQ(intensity->getStorageConverter(), &parameterTypeStorageConverter);
    EXPECT_EQ(intensity->convertTextToValue("200"), int32Value(127));
}

TEST(DescriptorFamily, ModulationIntensityOfAStringListUsesDefaultConverters)
{
    static const char* const entries[] = {"Off", "Slow", "Fast"};
    const FixedStringListParameterDescriptor list("Speed", entries, 3, &parameterTypeStorageConverter, true, 0);
    auto* intensity = dynamic_cast<ModulationIntensityParameterDescriptor*>(list.getModulationIntensityDescriptor());
    ASSERT_NE(intensity, nullptr);
    EXPECT_TRUE(list.canModulate());
    EXPECT_STREQ(intensity->getName(), "Speed Modulation Intensity");
    // Three entries give indices 0..2, a span of 2, hence -2..2.
    EXPECT_EQ(intensity->getMinimum(), -2);
    EXPECT_EQ(intensity->getMaximum(), 2);
    // The converter handed to the list is not passed on; the intensity gets the shared defaults
    // instead.
    EXPECT_EQ(intensity->getTextConverter(), &defaultTextConverter);
    EXPECT_EQ(intensity->getStorageConverter(), &defaultStorageConverter);
}

TEST(DescriptorFamily, ModulationIntensityFollowsStepSizeAndSaturatesItsRange)
{
    class WideParent : public IntParameterDescriptor {
    public:
        WideParent()
            : IntParameterDescriptor("Wide")
        {
        }
        int32_t getMinimum() const override { return int32Min; }
        int32_t getMaximum() const override { return int32Max; }
        int32_t getStepSize() const override { return 4; }
    };
    WideParent parent;
    const ModulationIntensityParameterDescriptor intensity(&parent, nullptr, nullptr, 9);
    // The true span, int32Max - int32Min, does not fit in int32, so both ends saturate at the
    // int32 limits instead of wrapping.
    EXPECT_EQ(intensity.getMinimum(), int32Min);
    EXPECT_EQ(intensity.getMaximum(), int32Max);
    EXPECT_EQ(intensity.getStepSize(), 4);
    EXPECT_EQ(intensity.getTag(), 9);
}

} // namespace
} // namespace Pelmora
