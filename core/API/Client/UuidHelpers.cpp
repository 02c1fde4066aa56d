/*
 * Converts Poco UUIDs to and from 16 raw bytes and byte strings, and derives the paths where
 * objects are stored. A plain UUID goes in a bucket folder named after the two-hex-digit sum of
 * its bytes. A maker UUID goes in a category folder, then in a vendor-number folder.
 * makerUuidFromFileName reads a vendor-number folder name back into bytes.
 */
#include "API/Client/UuidHelpers.h"

#include "API/Client/SoundLibraryNames.h"

#include <cstring>

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

namespace Pelmora {

namespace {

constexpr std::size_t uuidByteCount = 16;
constexpr std::uint8_t folderNameFillByte = 0xFF;

std::string makerFolderName(const UuidBytes& bytes)
{
    // Example: vendor byte 1 with byte 10 = 0x34 and byte 11 = 0x12 gives the folder "01-1234".
    const unsigned number = unsigned(bytes[10]) | unsigned(bytes[11]) << 8;
    return Poco::NumberFormatter::formatHex(unsigned(bytes[4]), 2) + "-"
        + Poco::NumberFormatter::formatHex(number, 4);
}

} // namespace

UuidBytes uuidRawBytes(const Poco::UUID& uuid)
{
    UuidBytes bytes;
    uuid.copyTo(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

Poco::UUID uuidFromRawBytes(const UuidBytes& bytes)
{
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes.data()));
    return uuid;
}

void uuidToBytes(const Poco::UUID& uuid, std::string& bytes)
{
    const UuidBytes raw = uuidRawBytes(uuid);
    bytes.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
}

bool uuidToBytesIfNotNull(const Poco::UUID& uuid, std::string& bytes)
{
    // A null UUID produces an empty string and false, not 16 zero bytes.
    if (uuid.isNull()) {
        bytes.clear();
        return false;
    }
    uuidToBytes(uuid, bytes);
    return true;
}

bool uuidFromBytes(const std::string& bytes, Poco::UUID& uuid)
{
    // Any length other than 16 leaves uuid null and returns false.
    if (bytes.size() != uuidByteCount) {
        uuid = Poco::UUID::null();
        return false;
    }
    uuid.copyFrom(bytes.data());
    return true;
}

std::uint8_t uuidByteSum(const Poco::UUID& uuid)
{
    std::uint8_t sum = 0;
    for (std::uint8_t byte : uuidRawBytes(uuid))
        sum = static_cast<std::uint8_t>(sum + byte);
    return sum;
}

std::string uuidBucketName(const Poco::UUID& uuid)
{
    return Poco::NumberFormatter::formatHex(unsigned(uuidByteSum(uuid)), 2);
}

Poco::Path uuidStoragePath(const Poco::Path& base, const Poco::UUID& uuid)
{
    Poco::Path path(base);
    // Makes base count as a directory, so the bucket is added below it and does not replace its
    // last name.
    path.makeDirectory();
    path.pushDirectory(uuidBucketName(uuid));
    path.setFileName(uuid.toString());
    return path;
}

Poco::UUID uuidFromFileName(const Poco::Path& path)
{
    Poco::UUID uuid;
    // The whole file name must parse as UUID text; anything else yields the null UUID.
    if (!uuid.tryParse(path.getFileName()))
        return Poco::UUID::null();
    return uuid;
}

bool isMakerUuid(const Poco::UUID& uuid)
{
    return isMakerUuid(uuidRawBytes(uuid));
}

bool isMakerUuid(const UuidBytes& bytes)
{
    // The tag alone is not enough: bytes 6 and 7 must also be zero.
    return std::memcmp(bytes.data(), makerUuidTag, sizeof(makerUuidTag)) == 0 && bytes[6] == 0 && bytes[7] == 0;
}

Poco::Path makerUuidFolder(const Poco::Path& base, const UuidBytes& bytes)
{
    Poco::Path path(base);
    path.makeDirectory();
    // Every kind of sample shares the "Sample" folder, and unknown type codes go under "Unknown".
    path.pushDirectory(getObjectCategoryName(bytes[9]));
    path.pushDirectory(makerFolderName(bytes));
    return path;
}

Poco::Path makerUuidPath(const Poco::Path& base, const UuidBytes& bytes)
{
    Poco::Path path = makerUuidFolder(base, bytes);
    path.setFileName(uuidFromRawBytes(bytes).toString());
    return path;
}

bool makerUuidFromFileName(const Poco::Path& path, UuidBytes& bytes)
{
    const std::string name = path.getFileName();
    unsigned vendor = 0;
    unsigned number = 0;
    try {
        // An empty or non-hex prefix throws, and the catch below turns that into false.
        vendor = Poco::NumberParser::parseHex(name.substr(0, 2));
        // substr(3, 4) throws if the name is shorter than 3 characters, so that case is ruled out
        // first.
        if (name.size() < 3)
            return false;
        number = Poco::NumberParser::parseHex(name.substr(3, 4));
    } catch (const Poco::Exception&) {
        return false;
    }

    // Only bytes 4 and 9 to 15 are written. All other bytes keep what the caller passed in.
    bytes[4] = static_cast<std::uint8_t>(vendor);
    bytes[9] = SoundObjectUuid::sampleType;
    bytes[10] = static_cast<std::uint8_t>(number);
    bytes[11] = static_cast<std::uint8_t>(number >> 8);
    // These 0xFF bytes make numberOf read -1, so getDisplayName calls the result "Sample Library"
    // when it also has the maker tag.
    for (std::size_t i = 12; i < uuidByteCount; ++i)
        bytes[i] = folderNameFillByte;
    return true;
}

} // namespace Pelmora
