/*
 * Converts between Poco UUIDs and the raw byte strings that sound-library messages carry, and
 * writes UUID and name pairs into a repeated message field for the request builders of the
 * sound-library files.
 */
#include "API/Client/RemoteSoundLibraryCalls.h"

#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/UuidHelpers.h"

#include <algorithm>

namespace Pelmora::SoundLibraryCalls {

std::optional<Poco::UUID> leadingUuid(const std::string& field)
{
    if (field.size() < RemoteSoundLibrary::kUuidSize)
        return std::nullopt;
    UuidBytes bytes{};
    // Copies exactly bytes.size() bytes from the start of the field; any bytes after them are
    // ignored.
    std::copy_n(field.begin(), bytes.size(), reinterpret_cast<char*>(bytes.data()));
    return uuidFromRawBytes(bytes);
}

Poco::UUID leadingUuidOrNull(const std::string& field)
{
    return leadingUuid(field).value_or(Poco::UUID::null());
}

std::string uuidBytes(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

void writeUuidNames(const SoundLibraryBase::CollectionNames& names,
                    google::protobuf::RepeatedPtrField<NebuProtocolMessage::UuidName>& wire)
{
    wire.Reserve(static_cast<int>(names.size()));
    for (const auto& [uuid, name] : names) {
        NebuProtocolMessage::UuidName* entry = wire.Add();
        entry->set_uuid(uuidBytes(uuid));
        entry->set_name(name);
    }
}

} // namespace Pelmora::SoundLibraryCalls
