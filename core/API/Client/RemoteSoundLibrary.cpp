/*
 * Proxies the instrument's sound library. The constructor registers for publications under object
 * id 1 and fills the collection cache with one blocking GetAllCollectionInfo call;
 * handleServerMessage then keeps that cache current and passes sound and collection changes on to
 * the listeners. Added and removed collections update the cache before the listeners are called,
 * so they see the new state, while preload changes only update the cache. Each collection's vendor
 * name is looked up from one byte of its UUID's raw bytes.
 */
#include "API/Client/RemoteSoundLibrary.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteSoundLibraryCalls.h"
#include "API/Client/SoundLibraryNames.h"
#include "API/Client/UuidHelpers.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "pelrpc/rpc.h"

#include <algorithm>
#include <optional>

namespace Pelmora {

namespace {

// Index of the raw UUID byte that getContentVendorName turns into a vendor name.
constexpr std::size_t kVendorByte = 4;

using NebuProtocolMessage::ServerPublishMessage;

// An empty optional means the text is not a valid UUID, and the caller skips that entry.
std::optional<Poco::UUID> parseUuidText(const std::string& text)
{
    Poco::UUID uuid;
    if (!uuid.tryParse(text))
        return std::nullopt;
    return uuid;
}

// The collections that a 303 or 304 publication names, by UUID; nothing
// when its lists differ in length, so nothing can be paired. A UUID text that
// does not parse names no collection.
template <class Notification>
std::optional<SoundLibraryBase::CollectionNames> readCollectionNames(const Notification& notification)
{
    if (notification.name_size() != notification.uuid_size())
        return std::nullopt;
    SoundLibraryBase::CollectionNames batch;
    // Names and UUIDs are paired by index: name i goes with uuid i.
    for (int i = 0; i < notification.name_size(); ++i) {
        if (auto uuid = parseUuidText(notification.uuid(i)))
            batch.emplace(*uuid, notification.name(i));
    }
    return batch;
}

} // namespace

RemoteSoundLibrary::RemoteSoundLibrary(Client* owner)
    : client(owner)
{
    client->addServerMessageListener(kPublishingObjectId, this);
    // If this call fails, the cache stays empty and nothing is reported.
    fetchCollections();
}

RemoteSoundLibrary::~RemoteSoundLibrary()
{
    client->removeServerMessageListener(kPublishingObjectId, this);
}

void RemoteSoundLibrary::fetchCollections()
{
    NebuProtocolMessage::GetAllCollectionInfoResponse response;
    // When SoundLibraryCalls::call reports false, the cache is left untouched.
    if (!SoundLibraryCalls::call(*client, [&](auto& stub) {
            stub->GetAllCollectionInfo(NebuProtocolMessage::GetAllCollectionInfoRequest(), &response,
                                       client->getDefaultTimeout());
        }))
        return;
    // The entries count whatever the result says.
    for (const auto& info : response.collection_info()) {
        // An entry whose uuid field gives no leading UUID is skipped rather than stored under a
        // bad key.
        auto uuid = SoundLibraryCalls::leadingUuid(info.uuid());
        if (!uuid)
            continue;
        CollectionEntry entry;
        entry.name = info.name();
        entry.vendorName = getContentVendorName(uuidRawBytes(*uuid)[kVendorByte]);
        entry.storageSizeBytes = info.storage_size_bytes();
        entry.ramSizeBytes = info.ram_size_bytes();
        entry.preload = info.preload();
        insertCollection(*uuid, entry);
    }
}

void RemoteSoundLibrary::handleServerMessage(const ServerPublishMessage& message)
{
    // id_range of cases 300 to 302 is read as half-open (first, end) pairs,
    // the one wire form of row-id sets that the requests carry too; an
    // inclusive (first, last) reading would add each range's end to the set.
    switch (message.server_message_type_case()) {
    case ServerPublishMessage::kSoundLibrarySoundAdded: {
        // Each row-id case builds a fresh set from the ranges; for example, the pair (5, 8) gives
        // rows 5, 6 and 7 under the half-open reading.
        SparseSet<long long> rowIds;
        readSparseSet(message.sound_library_sound_added().id_range(), rowIds);
        listeners.call(&Listener::soundsAdded, static_cast<SoundLibraryBase*>(this), rowIds);
        return;
    }
    case ServerPublishMessage::kSoundLibrarySoundRemoved: {
        SparseSet<long long> rowIds;
        readSparseSet(message.sound_library_sound_removed().id_range(), rowIds);
        listeners.call(&Listener::soundsRemoved, static_cast<SoundLibraryBase*>(this), rowIds);
        return;
    }
    case ServerPublishMessage::kSoundLibrarySoundChanged: {
        SparseSet<long long> rowIds;
        readSparseSet(message.sound_library_sound_changed().id_range(), rowIds);
        listeners.call(&Listener::soundsChanged, static_cast<SoundLibraryBase*>(this), rowIds);
        return;
    }
    case ServerPublishMessage::kSoundLibraryCollectionAdded:
        applyCollectionsAdded(message.sound_library_collection_added());
        return;
    case ServerPublishMessage::kSoundLibraryCollectionRemoved:
        applyCollectionsRemoved(message.sound_library_collection_removed());
        return;
    case ServerPublishMessage::kSoundLibraryCollectionPreloadChanged: {
        const auto& notification = message.sound_library_collection_preload_changed();
        // A preload publication without a readable UUID changes nothing.
        auto uuid = SoundLibraryCalls::leadingUuid(notification.uuid());
        if (!uuid)
            return;
        // Only the cache follows the instrument; a publication never calls it.
        SoundLibraryBase::setCollectionPreload(*uuid, notification.preload());
        return;
    }
    // Any other publication type is ignored.
    default:
        return;
    }
}

template <class Notification>
void RemoteSoundLibrary::applyCollectionsAdded(const Notification& notification)
{
    auto batch = readCollectionNames(notification);
    if (!batch)
        return;
    // A publication carries only the name, so the sizes and the preload flag keep
    // CollectionEntry's defaults.
    for (const auto& [uuid, name] : *batch) {
        CollectionEntry entry;
        entry.name = name;
        entry.vendorName = getContentVendorName(uuidRawBytes(uuid)[kVendorByte]);
        insertCollection(uuid, entry);
    }
    // The listeners get the same batch that was just applied to the cache.
    listeners.call(&Listener::collectionsAdded, static_cast<SoundLibraryBase*>(this), *batch);
}

template <class Notification>
void RemoteSoundLibrary::applyCollectionsRemoved(const Notification& notification)
{
    auto batch = readCollectionNames(notification);
    if (!batch)
        return;
    // Removal needs only the UUIDs; the names are passed on to the listeners.
    for (const auto& named : *batch)
        eraseCollection(named.first);
    listeners.call(&Listener::collectionsRemoved, static_cast<SoundLibraryBase*>(this), *batch);
}

} // namespace Pelmora
