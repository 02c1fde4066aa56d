#pragma once

#include <array>
#include <cstdint>

namespace Pelmora {

// Where one lane of a patch's step sequencer stands.
struct StepSequenceLaneStatus {
    std::int32_t numSteps = 0;
    std::int32_t currentStep = 0;
    std::int32_t startStep = 0;
    std::int32_t endStep = 0;
    std::int32_t loopStartStep = 0;
    std::int32_t loopEndStep = 0;
    // Progress through the lane; the instrument reports it for the master
    // lane only.
    float durationPercentComplete = 0.0f;
};

// The six value lanes, then the master lane and the timing lane.
struct PatchStepSequenceLaneStatus {
    static constexpr int numValueLanes = 6;
    static constexpr int masterLane = 6;
    static constexpr int timingLane = 7;

    std::array<StepSequenceLaneStatus, 8> lanes;
};

} // namespace Pelmora
