#pragma once

#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// SoundLibraryService of the simulated instrument: its sound collections
// (GetAllCollectionInfo, and SetCollectionPreload, which stores the flag and
// publishes case 306). Its other methods are answered by canned replies
// (Instrument::setCannedReply) where a test needs them.
class SimulatedSoundLibrary : public SimulatedService {
public:
    static constexpr const char* kServiceName = "SoundLibraryService";

    struct Collection {
        std::string name;
        // Raw UUID bytes as they go on the wire (16 for a well-formed one).
        std::string uuid;
        bool preload = false;
        std::uint64_t storageSizeBytes = 0;
        std::uint64_t ramSizeBytes = 0;
    };

    void install(Instrument& instrument) override;

    void setCollections(const std::vector<Collection>& collections);
    std::vector<Collection> collections() const;
    // The result that GetAllCollectionInfo answers with (its entries are sent
    // whatever the result).
    void setCollectionInfoResult(int result);

    ServiceKnobs& knobs() { return serviceKnobs; }

private:
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    std::vector<Collection> knownCollections; // guarded by mutex
    int collectionInfoResult = 0;             // guarded by mutex
};

} // namespace Pelmora::Simulator
