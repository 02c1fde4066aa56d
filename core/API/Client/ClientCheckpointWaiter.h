#pragma once

#include "API/Client/Client.h"

#include <Poco/Event.h>

#include <cstdint>

namespace Pelmora {

// One caller waiting for a checkpoint. Shared between the waiting caller and
// the client's list, so a session end that empties the list cannot take the
// event away from a caller that is still waiting on it.
struct Client::CheckpointWaiter {
    explicit CheckpointWaiter(std::uint32_t id) : checkpointId(id) {}

    const std::uint32_t checkpointId;
    // Stays signalled once set: a notification that comes before the caller
    // starts to wait is not lost.
    Poco::Event wakeUp{Poco::Event::EVENT_MANUALRESET};
    bool arrived = false; // guarded by the client's checkpointMutex
};

} // namespace Pelmora
