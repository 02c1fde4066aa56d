#pragma once

#include "API/Client/UuidHelpers.h"

#include <cstdint>

namespace Pelmora {

// Names of the codes that sit inside sound-library UUIDs: the content vendor
// (byte 4) and the object type (byte 9). All are static texts.
const char* getContentVendorName(int vendorCode);
// 255 when the name is not a vendor's.
std::uint8_t getContentVendorCode(const char* vendorName);
const char* getObjectTypeName(unsigned typeCode);
// The folder name of a type: every kind of sample is a "Sample".
const char* getObjectCategoryName(unsigned typeCode);

// The raw UUID of a sound object numbered by the maker: "Nebu", vendor in
// byte 4, type in byte 9, a signed 32-bit number in bytes 12 to 15 (least
// significant byte first).
struct SoundObjectUuid {
    static constexpr std::uint8_t unknownVendorCode = 255;
    static constexpr std::uint8_t sampleType = 1;
    static constexpr std::uint8_t voiceModelType = 7;
    static constexpr std::uint8_t effectType = 8;

    UuidBytes bytes {};

    const char* getDisplayName() const;

    static SoundObjectUuid forVoiceModel(std::int32_t number);
    static SoundObjectUuid forEffect(std::int32_t number);
    bool isVoiceModel(std::int32_t number) const;
    bool isEffect(std::int32_t number) const;
};

} // namespace Pelmora
