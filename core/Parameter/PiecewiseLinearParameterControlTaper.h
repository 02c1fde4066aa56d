#pragma once

#include <vector>

#include "Parameter/ParameterControlTaper.h"

namespace Pelmora {

// Break points joined by straight segments, held in ascending order of
// position. A taper without break points maps every position to the 32-bit
// integer 0 (slope 1) and every value to position 0.
class PiecewiseLinearParameterControlTaper : public ParameterControlTaper {
public:
    struct BreakPoint {
        float controlPosition = 0.0f;
        Variant value;
    };

    void writeToMessage(NebuProtocolMessage::ControlTaper* message) const override;
    void setFromMessage(const NebuProtocolMessage::ControlTaper& message) override;
    Variant getValueForControlPosition(float position, float* slope) const override;
    float getControlPositionForValue(const Variant& value) const override;

    // Goes before break points at the same position.
    void addBreakPoint(const BreakPoint& breakPoint);
    const std::vector<BreakPoint>& getBreakPoints() const { return breakPoints; }

private:
    float segmentSlope(size_t upper) const;

    std::vector<BreakPoint> breakPoints;
};

} // namespace Pelmora
