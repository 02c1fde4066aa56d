#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <Poco/Path.h>
#include <Poco/UUID.h>

namespace Pelmora {

// The 16 bytes of a UUID in network byte order, as they travel in `bytes`
// fields and as Poco::UUID::copyTo writes them.
using UuidBytes = std::array<std::uint8_t, 16>;

UuidBytes uuidRawBytes(const Poco::UUID& uuid);
Poco::UUID uuidFromRawBytes(const UuidBytes& bytes);

void uuidToBytes(const Poco::UUID& uuid, std::string& bytes);
// The null UUID gives empty bytes and false.
bool uuidToBytesIfNotNull(const Poco::UUID& uuid, std::string& bytes);
// Anything but exactly 16 bytes gives the null UUID and false.
bool uuidFromBytes(const std::string& bytes, Poco::UUID& uuid);

// Storage paths spread UUIDs over 256 folders named by their byte sum.
std::uint8_t uuidByteSum(const Poco::UUID& uuid);
std::string uuidBucketName(const Poco::UUID& uuid);
Poco::Path uuidStoragePath(const Poco::Path& base, const Poco::UUID& uuid);
// The null UUID when the file name is not a UUID text.
Poco::UUID uuidFromFileName(const Poco::Path& path);

// The maker's factory UUIDs start with "Nebu" and have bytes 6 and 7 zero;
// their folders are named by category, then byte 4 and bytes 10 and 11.
inline constexpr std::uint8_t makerUuidTag[4] = { 'N', 'e', 'b', 'u' };
bool isMakerUuid(const Poco::UUID& uuid);
bool isMakerUuid(const UuidBytes& bytes);
Poco::Path makerUuidFolder(const Poco::Path& base, const UuidBytes& bytes);
Poco::Path makerUuidPath(const Poco::Path& base, const UuidBytes& bytes);
// Reads a folder name such as "1F-1234" into bytes 4, 9, 10, 11 and 12 to
// 15; the other bytes are the caller's. False, with nothing written, when
// the name does not parse.
bool makerUuidFromFileName(const Poco::Path& path, UuidBytes& bytes);

} // namespace Pelmora
