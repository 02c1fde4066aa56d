#pragma once

#include "API/Client/ServerMessageListener.h"
#include "API/Client/SoundLibraryBase.h"

#include <cstdint>

namespace Pelmora {

class Client;

// The client's proxy of the instrument's sound library, one per session. It
// fills its collection cache from GetAllCollectionInfo when it is made and
// keeps it current from the publications under object id 1.
class RemoteSoundLibrary : public SoundLibraryBase, public ServerMessageListener {
public:
    static constexpr std::int64_t kPublishingObjectId = 1;
    static constexpr std::size_t kUuidSize = 16;

    // Blocks for one GetAllCollectionInfo call with the client's default
    // timeout; a failed call leaves the cache empty.
    explicit RemoteSoundLibrary(Client* owner);
    ~RemoteSoundLibrary() override;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;

private:
    void fetchCollections();
    template <class Notification>
    void applyCollectionsAdded(const Notification& notification);
    template <class Notification>
    void applyCollectionsRemoved(const Notification& notification);

    Client* const client;
};

} // namespace Pelmora
