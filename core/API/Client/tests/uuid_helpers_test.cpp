/*
 * Tests the helpers that turn a Poco::UUID into its 16 raw bytes and back, file it under a bucket
 * folder named after its byte sum, and read it back from a path. They also cover the "maker"
 * UUIDs. These carry a four-character tag in bytes 0 to 3, zeros in bytes 6 and 7, a vendor byte
 * at 4, a type byte at 9 and a 16-bit number in bytes 10 and 11. Those bytes give a category
 * folder and a "VV-HHLL" folder name, and a parsed folder name gives those bytes back. The two
 * local helpers build UUIDs byte by byte, so each case places its bytes exactly.
 */
#include "API/Client/UuidHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Pelmora;

// Builds the UUID straight from raw bytes, so a test can choose each byte position instead of
// writing a UUID string.
Poco::UUID uuidOf(const UuidBytes& bytes)
{
    return uuidFromRawBytes(bytes);
}

// Every byte not set here stays zero, including bytes 6 and 7, which must be zero for isMakerUuid
// to accept the result.
UuidBytes makerBytes(std::uint8_t vendor, std::uint8_t type, std::uint8_t low, std::uint8_t high)
{
    UuidBytes bytes {};
    bytes[0] = 'N';
    bytes[1] = 'e';
    bytes[2] = 'b';
    bytes[3] = 'u';
    bytes[4] = vendor;
    bytes[9] = type;
    bytes[10] = low;
    bytes[11] = high;
    return bytes;
}

TEST(UuidBytesConversion, RoundTripsAndRejectsWrongLengths)
{
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    std::string bytes;
    uuidToBytes(uuid, bytes);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x6b); // network order: first group first
    EXPECT_EQ(static_cast<unsigned char>(bytes[15]), 0xc8);

    Poco::UUID back;
    EXPECT_TRUE(uuidFromBytes(bytes, back));
    EXPECT_EQ(back, uuid);

    // A wrong length fails, and the output is reset to the null UUID even though it held a valid
    // UUID before the call.
    for (std::size_t length : { 0, 15, 17 }) {
        Poco::UUID read = uuid;
        EXPECT_FALSE(uuidFromBytes(std::string(length, '\x01'), read)) << length;
        EXPECT_TRUE(read.isNull()) << length;
    }

    // The output starts non-empty so the test shows that a null UUID clears it rather than leaving
    // old bytes behind.
    std::string out = "stale";
    EXPECT_FALSE(uuidToBytesIfNotNull(Poco::UUID::null(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(uuidToBytesIfNotNull(uuid, out));
    EXPECT_EQ(out, bytes);
}

TEST(UuidStorage, ByteSumNamesTheBucket)
{
    UuidBytes sum266 {};
    sum266[0] = 0xFF;
    sum266[5] = 0x0B; // 255 + 11 = 266, that is 10 modulo 256
    EXPECT_EQ(uuidByteSum(uuidOf(sum266)), 10);
    // The bucket name is the sum written as two upper-case hex digits: 10 gives "0A".
    EXPECT_EQ(uuidBucketName(uuidOf(sum266)), "0A");

    // Every byte of the null UUID is zero, so its sum is 0 and its bucket is "00".
    EXPECT_EQ(uuidBucketName(Poco::UUID::null()), "00");

    UuidBytes sumAB {};
    sumAB[15] = 0xAB;
    EXPECT_EQ(uuidBucketName(uuidOf(sumAB)), "AB");
}

TEST(UuidStorage, StoragePathAndBackFromTheFileName)
{
    const Poco::UUID uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The path is base, then the bucket folder, then the canonical lower-case UUID string as the
    // file name.
    const Poco::Path path = uuidStoragePath(Poco::Path("/data/library"), uuid);
    EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX),
        "/data/library/" + uuidBucketName(uuid) + "/6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(uuidFromFileName(path), uuid);

    EXPECT_TRUE(uuidFromFileName(Poco::Path("/data/library/not-a-uuid")).isNull());
    // The trailing slash leaves the path with an empty file name, so no UUID is read even though
    // the folder name is one.
    EXPECT_TRUE(uuidFromFileName(Poco::Path("/data/6ba7b810-9dad-11d1-80b4-00c04fd430c8/")).isNull());
}

TEST(MakerUuid, RecognisedByTagAndZeroBytesSixAndSeven)
{
    struct Case {
        const char* what;
        UuidBytes bytes;
        bool expected;
    };
    // Filling every other byte with 0xEE shows that only the tag and bytes 6 and 7 decide the
    // result.
    UuidBytes others = makerBytes(0xEE, 0xEE, 0xEE, 0xEE);
    others[5] = 0xEE;
    others[8] = 0xEE;
    others[12] = 0xEE;
    UuidBytes byte6 = makerBytes(0, 1, 0, 0);
    byte6[6] = 1;
    UuidBytes byte7 = makerBytes(0, 1, 0, 0);
    byte7[7] = 1;
    // The tag comparison is case-sensitive, so one lower-case letter is enough to reject the UUID.
    UuidBytes lowerCase = makerBytes(0, 1, 0, 0);
    lowerCase[0] = 'n';
    const Case cases[] = {
        { "plain", makerBytes(0, 1, 0, 0), true },
        { "other bytes set", others, true },
        { "byte 6", byte6, false },
        { "byte 7", byte7, false },
        { "lower-case tag", lowerCase, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMakerUuid(uuidOf(c.bytes)), c.expected) << c.what;
}

TEST(MakerUuid, FolderAndPathNames)
{
    const UuidBytes program = makerBytes(0x1F, 6, 0x34, 0x12);
    const Poco::Path base("/base/");
    // Type 6 files under "Program". The name is the vendor byte, then the high number byte, then
    // the low one: 0x1F, 0x12, 0x34 gives "1F-1234".
    EXPECT_EQ(makerUuidFolder(base, program).toString(Poco::Path::PATH_UNIX), "/base/Program/1F-1234/");
    EXPECT_EQ(makerUuidPath(base, program).toString(Poco::Path::PATH_UNIX),
        "/base/Program/1F-1234/" + uuidOf(program).toString());

    struct Case {
        std::uint8_t type;
        const char* folder;
    };
    // Types 1 and 4 share "Sample", and types 0 and 9 show that values outside the mapped ones
    // fall back to "Unknown".
    const Case categories[] = {
        { 1, "Sample" }, { 4, "Sample" }, { 5, "Performance" }, { 7, "VoiceModel" }, { 8, "Effect" },
        { 0, "Unknown" }, { 9, "Unknown" },
    };
    for (const Case& c : categories) {
        const Poco::Path folder = makerUuidFolder(base, makerBytes(0x02, c.type, 0x0A, 0x00));
        EXPECT_EQ(folder.toString(Poco::Path::PATH_UNIX), std::string("/base/") + c.folder + "/02-000A/");
    }
}

TEST(MakerUuid, ReadFromAFolderName)
{
    UuidBytes bytes = makerBytes(0, 0, 0, 0);
    bytes[5] = 0x55;
    // Parsing sets the vendor and number from the name and type 1 from the "Sample" folder. It
    // also writes the tag and 0xFF into bytes 12 to 15, but leaves byte 5 as it was.
    ASSERT_TRUE(makerUuidFromFileName(Poco::Path("/base/Sample/1F-1234"), bytes));
    EXPECT_EQ(bytes[4], 0x1F);
    EXPECT_EQ(bytes[5], 0x55); // left to the caller
    EXPECT_EQ(bytes[9], 1);
    EXPECT_EQ(bytes[10], 0x34);
    EXPECT_EQ(bytes[11], 0x12);
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(bytes[0], 'N');

    // Each of these lacks a dash, a number after the dash or valid hex. A rejected name must leave
    // the output bytes exactly as they were.
    const char* rejected[] = { "1F", "1F-", "ZZ-0001", "1F-XYZ0", "" };
    for (const char* name : rejected) {
        UuidBytes untouched {};
        EXPECT_FALSE(makerUuidFromFileName(Poco::Path(name), untouched)) << name;
        EXPECT_EQ(untouched, UuidBytes {}) << name;
    }
}

} // namespace
