/*
 * Gives names to the vendor and type codes found in sound-library UUID bytes, and builds and tests
 * UUIDs that carry a type in byte 9 and a signed number in bytes 12 to 15. The name tables are
 * indexed by code, and any code outside a table gets "Unknown". makeSoundObjectUuid writes the
 * number in the same least-significant-first layout that numberOf reads, so forVoiceModel(n)
 * yields a UUID for which isVoiceModel(n) is true.
 */
#include "API/Client/SoundLibraryNames.h"

#include <cstring>

namespace Pelmora {

namespace {

// A vendor's code is its index here, and getContentVendorCode returns that index.
const char* const vendorNames[] = { "Nebu", "ZUL" };
const char* const unknownName = "Unknown";

struct ObjectTypeNames {
    const char* typeName;
    const char* categoryName;
    const char* displayName;
};

// Indexed by type code; code 0 is no type.
const ObjectTypeNames objectTypes[] = {
    { unknownName, unknownName, unknownName },
    { "Sample", "Sample", "Sample" },
    { "MultiSample", "Sample", "Multisample" },
    { "MultiSampleSet", "Sample", "Multisample Set" },
    { "Monolithic PCM", "Sample", "Monolithic PCM" },
    { "Performance", "Performance", "Performance" },
    { "Program", "Program", "Program" },
    { "VoiceModel", "VoiceModel", "Synth Engine" },
    { "Effect", "Effect", "Effect" },
};
constexpr unsigned objectTypeCount = sizeof(objectTypes) / sizeof(objectTypes[0]);

const ObjectTypeNames& namesOfType(unsigned typeCode)
{
    // Any code at or past the table's end, such as 42, falls back to entry 0, whose names are all
    // "Unknown".
    return typeCode < objectTypeCount ? objectTypes[typeCode] : objectTypes[0];
}

// Stored as bytes FF FF FF FF. makerUuidFromFileName fills bytes 12 to 15 with 0xFF, so a UUID
// rebuilt from a folder name reads as this number.
constexpr std::int32_t sampleLibraryNumber = -1;

std::int32_t numberOf(const UuidBytes& bytes)
{
    // Example: bytes FE FF FF FF give 0xFFFFFFFE, which the cast below turns into -2.
    const std::uint32_t raw = std::uint32_t(bytes[12]) | std::uint32_t(bytes[13]) << 8
        | std::uint32_t(bytes[14]) << 16 | std::uint32_t(bytes[15]) << 24;
    return static_cast<std::int32_t>(raw);
}

SoundObjectUuid makeSoundObjectUuid(std::uint8_t type, std::int32_t number)
{
    SoundObjectUuid uuid;
    // Bytes after the tag stay zero, because bytes is value-initialized, so bytes 10 and 11 are
    // zero as isNumberedType requires.
    std::memcpy(uuid.bytes.data(), makerUuidTag, sizeof(makerUuidTag));
    uuid.bytes[9] = type;
    const auto raw = static_cast<std::uint32_t>(number);
    for (int i = 0; i < 4; ++i)
        uuid.bytes[12 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    return uuid;
}

bool isNumberedType(const UuidBytes& bytes, std::uint8_t type, std::int32_t number)
{
    // Bytes 10 and 11 must be zero, as makeSoundObjectUuid leaves them. The leading tag bytes are
    // not compared.
    return bytes[9] == type && bytes[10] == 0 && bytes[11] == 0 && numberOf(bytes) == number;
}

} // namespace

const char* getContentVendorName(int vendorCode)
{
    // Negative codes and codes past the table's end both give "Unknown".
    if (vendorCode < 0 || vendorCode >= static_cast<int>(sizeof(vendorNames) / sizeof(vendorNames[0])))
        return unknownName;
    return vendorNames[vendorCode];
}

std::uint8_t getContentVendorCode(const char* vendorName)
{
    if (vendorName == nullptr)
        return SoundObjectUuid::unknownVendorCode;
    for (std::uint8_t code = 0; code < sizeof(vendorNames) / sizeof(vendorNames[0]); ++code) {
        // Matching is exact and case-sensitive, so "nebu" is not a vendor.
        if (std::strcmp(vendorName, vendorNames[code]) == 0)
            return code;
    }
    return SoundObjectUuid::unknownVendorCode;
}

const char* getObjectTypeName(unsigned typeCode)
{
    return namesOfType(typeCode).typeName;
}

const char* getObjectCategoryName(unsigned typeCode)
{
    return namesOfType(typeCode).categoryName;
}

const char* SoundObjectUuid::getDisplayName() const
{
    // Every type except a sample takes its display name straight from the table.
    if (bytes[9] != sampleType)
        return namesOfType(bytes[9]).displayName;
    // A sample is named "Sample Library" only if it has the maker tag and number -1.
    const bool sampleLibrary = isMakerUuid(bytes) && numberOf(bytes) == sampleLibraryNumber;
    return sampleLibrary ? "Sample Library" : "Sample";
}

SoundObjectUuid SoundObjectUuid::forVoiceModel(std::int32_t number)
{
    return makeSoundObjectUuid(voiceModelType, number);
}

SoundObjectUuid SoundObjectUuid::forEffect(std::int32_t number)
{
    return makeSoundObjectUuid(effectType, number);
}

bool SoundObjectUuid::isVoiceModel(std::int32_t number) const
{
    return isNumberedType(bytes, voiceModelType, number);
}

bool SoundObjectUuid::isEffect(std::int32_t number) const
{
    return isNumberedType(bytes, effectType, number);
}

} // namespace Pelmora
