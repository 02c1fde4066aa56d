#pragma once

#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// ProductService of the simulated marivelle: popups, activity prevention and
// reboot requests are answered RESULT_OK and recorded; nothing else happens.
class SimulatedProductService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "ProductService";

    struct Popup {
        std::string text;
        std::int32_t timeMs = 0;
    };

    void install(Instrument& instrument) override;

    // The prevent flags of the PreventActivity requests, in order of arrival.
    std::vector<bool> activityRequests() const;
    std::vector<Popup> popups() const;
    int rebootRequests() const;

    ServiceKnobs& knobs() { return serviceKnobs; }

private:
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    std::vector<bool> preventFlags; // guarded by mutex
    std::vector<Popup> shownPopups; // guarded by mutex
    int reboots = 0;                // guarded by mutex
};

} // namespace Pelmora::Simulator
