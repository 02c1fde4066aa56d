/*
 * Simulates the sound library's collection list in a mutex-guarded vector that tests replace with
 * setCollections. GetAllCollectionInfo reports every collection together with a result the test
 * chooses. SetCollectionPreload finds a collection by its UUID bytes, stores the new flag and
 * queues a change publication in the handler's publication list. Tests read the list back through
 * collections() from other threads.
 */
#include "simulator/SimulatedSoundLibrary.h"

#include "simulator/Instrument.h"
#include "simulator/Publications.h"

#include "API/Message/SoundLibraryMessages.pb.h"

#include <algorithm>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

void SimulatedSoundLibrary::install(Instrument& instrument)
{
    serviceKnobs.serve<GetAllCollectionInfoRequest, GetAllCollectionInfoResponse>(
        instrument, kServiceName, "GetAllCollectionInfo",
        [this](const GetAllCollectionInfoRequest&, GetAllCollectionInfoResponse& response, PublicationList&) {
            std::lock_guard<std::mutex> lock(mutex);
            // The stored int is cast straight to QueryResult. The entries below are added whatever
            // that result is, so a failure result can arrive together with data.
            response.set_result(static_cast<QueryResult>(collectionInfoResult));
            // Entries are reported in the order given to setCollections.
            for (const auto& collection : knownCollections) {
                auto* info = response.add_collection_info();
                info->set_name(collection.name);
                info->set_uuid(collection.uuid);
                info->set_preload(collection.preload);
                info->set_storage_size_bytes(collection.storageSizeBytes);
                info->set_ram_size_bytes(collection.ramSizeBytes);
            }
        });
    serviceKnobs.serve<SetCollectionPreloadRequest, SetCollectionPreloadResponse>(
        instrument, kServiceName, "SetCollectionPreload",
        [this](const SetCollectionPreloadRequest& request, SetCollectionPreloadResponse& response,
               PublicationList& publications) {
            std::lock_guard<std::mutex> lock(mutex);
            // A linear search comparing raw UUID bytes. If two collections share a UUID, only the
            // first one is changed.
            auto found = std::find_if(knownCollections.begin(), knownCollections.end(),
                                      [&](const Collection& known) { return known.uuid == request.collection_uuid(); });
            if (found == knownCollections.end()) {
                // An unknown UUID changes nothing and queues no publication.
                response.set_result(RESULT_NO_OBJECT);
                return;
            }
            // The flag is stored even when it is unchanged, and a publication is queued in either
            // case. The result is not set on success.
            found->preload = request.preload();
            publications.push_back(Publications::collectionPreloadChanged(found->uuid, found->preload));
        });
}

void SimulatedSoundLibrary::setCollections(const std::vector<Collection>& collections)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The whole list is replaced and nothing is published, so clients see the new list only when
    // they ask again.
    knownCollections = collections;
}

std::vector<SimulatedSoundLibrary::Collection> SimulatedSoundLibrary::collections() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return knownCollections;
}

void SimulatedSoundLibrary::setCollectionInfoResult(int result)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Takes effect from the next GetAllCollectionInfo onwards.
    collectionInfoResult = result;
}

} // namespace Pelmora::Simulator
