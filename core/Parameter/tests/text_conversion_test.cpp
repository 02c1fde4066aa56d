/*
 * Tests the integer text converters. The default one writes plain decimals and the signed one adds
 * a plus to positives. Both read text the same way, clamping to the int32 range, and both report
 * no length limit and no unit.
 */
#include <gtest/gtest.h>

#include <string>

#include "Parameter/ParameterTextConverter.h"

namespace Pelmora {
namespace {

TEST(TextConversion, ValueToTextPlainAndSigned)
{
    struct Case {
        int32_t value;
        const char* plain;
        const char* withSign;
    };
    // Zero carries no sign in either form, and the two int32 extremes check the full width.
    const Case cases[] = {
        {7, "7", "+7"},
        {0, "0", "0"},
        {-12, "-12", "-12"},
        {2147483647, "2147483647", "+2147483647"},
        {-2147483647 - 1, "-2147483648", "-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultTextConverter.valueToText(c.value), c.plain) << c.value;
        EXPECT_EQ(signedTextConverter.valueToText(c.value), c.withSign) << c.value;
    }
}

TEST(TextConversion, TextToValueReadsLikeStrtolAndSaturates)
{
    struct Case {
        std::string text;
        int32_t expected;
    };
    // Leading whitespace and one sign are skipped, and reading stops at the first non-digit, so
    // "7dB" gives 7 and the embedded null in "12\0 34" ends the number at 12. No digit right after
    // the sign gives 0, and overflow clamps to the nearer int32 limit.
    const Case cases[] = {
        {"+7", 7},
        {" 7", 7},
        {"\t\n 7", 7},
        {"7 dB", 7},
        {"7dB", 7},
        {"-0012", -12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-7", 0},
        {" - 7", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        // Far past the 64-bit range too: saturation must not wrap on the way.
        {"123456789012345678901234567890", 2147483647},
        {"-123456789012345678901234567890", -2147483647 - 1},
        {std::string("12\0" "34", 5), 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultTextConverter.textToValue(c.text), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(signedTextConverter.textToValue(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextConversion, StatesNoLengthLimitAndNoUnit)
{
    // A maximum length of 0 stands for no limit.
    EXPECT_EQ(defaultTextConverter.getMaxTextLength(), 0);
    EXPECT_EQ(signedTextConverter.getMaxTextLength(), 0);
    EXPECT_EQ(defaultTextConverter.getUnitText(), "");
    EXPECT_EQ(signedTextConverter.getUnitText(), "");
}

} // namespace
} // namespace Pelmora
