/*
 * Checks the tables that turn vendor and object-type codes into names, and how the bytes of a
 * SoundObjectUuid decide its display name and whether it is a numbered effect or voice model. Each
 * uuid is built by forEffect with its type byte replaced, so one byte layout serves every type
 * code.
 */
#include "API/Client/SoundLibraryNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Pelmora;

// Byte 9 holds the object type. forEffect sets it to 8 and keeps the number in bytes 12 to 15;
// this overwrites only the type.
SoundObjectUuid withType(std::uint8_t type, std::int32_t number)
{
    SoundObjectUuid uuid = SoundObjectUuid::forEffect(number);
    uuid.bytes[9] = type;
    return uuid;
}

TEST(SoundLibraryNames, ContentVendors)
{
    EXPECT_STREQ(getContentVendorName(0), "Nebu");
    EXPECT_STREQ(getContentVendorName(1), "ZUL");
    EXPECT_STREQ(getContentVendorName(2), "Unknown");
    EXPECT_STREQ(getContentVendorName(-1), "Unknown");

    EXPECT_EQ(getContentVendorCode("Nebu"), 0);
    EXPECT_EQ(getContentVendorCode("ZUL"), 1);
    // Names are matched case-sensitively. Any unmatched name, "Unknown" included, and null all
    // give 255.
    EXPECT_EQ(getContentVendorCode("zul"), 255);
    EXPECT_EQ(getContentVendorCode("Unknown"), 255);
    EXPECT_EQ(getContentVendorCode(nullptr), 255);
}

TEST(SoundLibraryNames, ObjectTypesCategoriesAndDisplayNames)
{
    struct Case {
        unsigned code;
        const char* type;
        const char* category;
        const char* display;
    };
    const Case cases[] = {
        { 0, "Unknown", "Unknown", "Unknown" },
        { 2, "MultiSample", "Sample", "Multisample" },
        { 3, "MultiSampleSet", "Sample", "Multisample Set" },
        { 4, "Monolithic PCM", "Sample", "Monolithic PCM" },
        { 5, "Performance", "Performance", "Performance" },
        { 6, "Program", "Program", "Program" },
        { 7, "VoiceModel", "VoiceModel", "Synth Engine" },
        { 8, "Effect", "Effect", "Effect" },
        { 9, "Unknown", "Unknown", "Unknown" },
        { 255, "Unknown", "Unknown", "Unknown" },
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(getObjectTypeName(c.code), c.type) << c.code;
        EXPECT_STREQ(getObjectCategoryName(c.code), c.category) << c.code;
        // Display names are taken with number 0, since type 1 with number -1 reads differently.
        EXPECT_STREQ(withType(static_cast<std::uint8_t>(c.code), 0).getDisplayName(), c.display) << c.code;
    }
    // Code 1 is checked apart from the table because its display name depends on the number.
    EXPECT_STREQ(getObjectTypeName(1), "Sample");
    EXPECT_STREQ(getObjectCategoryName(1), "Sample");
}

TEST(SoundLibraryNames, SampleLibraryIsTheMakersSampleNumberedMinusOne)
{
    EXPECT_STREQ(withType(1, -1).getDisplayName(), "Sample Library");
    EXPECT_STREQ(withType(1, 0).getDisplayName(), "Sample");

    // Bytes 4, 5 and 8 do not change the Sample Library name, while byte 6 and the first tag byte
    // do.
    SoundObjectUuid vendorSet = withType(1, -1);
    vendorSet.bytes[4] = 9;
    vendorSet.bytes[5] = 9;
    vendorSet.bytes[8] = 9;
    EXPECT_STREQ(vendorSet.getDisplayName(), "Sample Library");

    SoundObjectUuid byte6 = withType(1, -1);
    byte6.bytes[6] = 1;
    EXPECT_STREQ(byte6.getDisplayName(), "Sample");

    SoundObjectUuid noTag = withType(1, -1);
    noTag.bytes[0] = 'X';
    EXPECT_STREQ(noTag.getDisplayName(), "Sample");
}

TEST(SoundLibraryNames, NumberedVoiceModelsAndEffects)
{
    const SoundObjectUuid effect = SoundObjectUuid::forEffect(12);
    const UuidBytes expected = { 'N', 'e', 'b', 'u', 0, 0, 0, 0, 0, 8, 0, 0, 12, 0, 0, 0 };
    EXPECT_EQ(effect.bytes, expected);
    EXPECT_TRUE(effect.isEffect(12));
    EXPECT_FALSE(effect.isVoiceModel(12));
    EXPECT_FALSE(effect.isEffect(13));

    const SoundObjectUuid model = SoundObjectUuid::forVoiceModel(-2);
    EXPECT_EQ(model.bytes[9], 7);
    // -2 is stored little-endian across bytes 12 to 15, with 0xFE first and 0xFF last.
    EXPECT_EQ(model.bytes[12], 0xFE);
    EXPECT_EQ(model.bytes[15], 0xFF);
    EXPECT_TRUE(model.isVoiceModel(-2));

    // The tag is not looked at; bytes 10 and 11 are.
    SoundObjectUuid untagged = model;
    untagged.bytes[0] = 0;
    EXPECT_TRUE(untagged.isVoiceModel(-2));
    SoundObjectUuid byte10 = model;
    byte10.bytes[10] = 1;
    EXPECT_FALSE(byte10.isVoiceModel(-2));
}

} // namespace
