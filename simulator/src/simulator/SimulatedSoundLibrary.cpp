#include "simulator/SimulatedSoundLibrary.h"

#include "simulator/Instrument.h"

#include "API/Message/SoundLibraryMessages.pb.h"

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

void SimulatedSoundLibrary::install(Instrument& instrument)
{
    instrument.registerMethod<GetAllCollectionInfoRequest, GetAllCollectionInfoResponse>(
        kServiceName, "GetAllCollectionInfo",
        [this](const GetAllCollectionInfoRequest&, GetAllCollectionInfoResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            response.set_result(static_cast<QueryResult>(collectionInfoResult));
            for (const auto& collection : knownCollections) {
                auto* info = response.add_collection_info();
                info->set_name(collection.name);
                info->set_uuid(collection.uuid);
                info->set_preload(collection.preload);
                info->set_storage_size_bytes(collection.storageSizeBytes);
                info->set_ram_size_bytes(collection.ramSizeBytes);
            }
        });
}

void SimulatedSoundLibrary::setCollections(const std::vector<Collection>& collections)
{
    std::lock_guard<std::mutex> lock(mutex);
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
    collectionInfoResult = result;
}

} // namespace Pelmora::Simulator
