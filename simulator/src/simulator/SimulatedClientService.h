#pragma once

#include "simulator/SimulatedService.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace Pelmora::Simulator {

// ClientService of the simulated instrument: identification, session add and
// remove, date and time, quit and checkpoints.
class SimulatedClientService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "ClientService";

    struct Identity {
        std::string vendor = "Pelmora Development";
        std::int32_t protocolVersion = 1;
        std::int32_t protocolVersionMinor = 0;
        std::string productCode = "x27400";
        std::string productName = "marivelle";
        std::string productVersion = "1.0.3";
    };

    struct DateTime {
        std::uint32_t year = 0;
        std::uint32_t month = 0;
        std::uint32_t day = 0;
        std::uint32_t hour = 0;
        std::uint32_t minute = 0;
        std::uint32_t second = 0;
    };

    void install(Instrument& instrument) override;

    void setIdentity(const Identity& identity);
    Identity identity() const;

    // The result that Add answers with; anything but RESULT_OK (0) refuses the
    // session. A client id override makes Add answer that id (0 refuses too).
    void setAddResult(int result);
    void setAddClientIdOverride(std::optional<std::int32_t> clientId);

    // After answering Checkpoint the instrument publishes the checkpoint,
    // after the given delay, unless publication is switched off. With a fixed
    // id every Checkpoint is answered with that same id.
    void setCheckpointPublished(bool published);
    void setCheckpointDelay(std::chrono::milliseconds delay);
    void setFixedCheckpointId(std::optional<std::uint32_t> checkpointId);

    std::set<std::int32_t> activeSessions() const;
    std::optional<DateTime> lastDateTime() const;
    bool quitRequested() const;

private:
    Instrument* instrument = nullptr;
    mutable std::mutex mutex;
    Identity currentIdentity;                              // guarded by mutex
    int addResult = 0;                                     // guarded by mutex
    std::optional<std::int32_t> addClientIdOverride;       // guarded by mutex
    std::int32_t nextClientId = 1;                         // guarded by mutex
    std::set<std::int32_t> sessions;                       // guarded by mutex
    bool checkpointPublished = true;                       // guarded by mutex
    std::chrono::milliseconds checkpointDelay{0};          // guarded by mutex
    std::optional<std::uint32_t> fixedCheckpointId;        // guarded by mutex
    std::uint32_t nextCheckpointId = 1;                    // guarded by mutex
    std::optional<DateTime> dateTime;                      // guarded by mutex
    bool quitReceived = false;                             // guarded by mutex
};

} // namespace Pelmora::Simulator
