/*
 * Keeps break points sorted by position and maps positions to values and back along the straight
 * segments between them. setFromMessage rebuilds the list through addBreakPoint, so any message
 * order ends up sorted. Both lookups scan from the front, read values with integerReading, and
 * return an end point unchanged outside the outer points.
 */
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

#include <algorithm>

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

namespace {

constexpr float defaultSlope = 1.0f;

// Subtracts in 64 bits so the full 32-bit span fits: 2147483647 minus -2147483648 gives 4294967295
// before the float conversion.
float difference(const Variant& upper, const Variant& lower)
{
    return static_cast<float>(static_cast<int64_t>(integerReading(upper)) - integerReading(lower));
}

} // namespace

void PiecewiseLinearParameterControlTaper::addBreakPoint(const BreakPoint& breakPoint)
{
    // lower_bound stops at the first point not before the new position; inserting there keeps
    // ascending order.
    const auto position = std::lower_bound(breakPoints.begin(), breakPoints.end(), breakPoint.controlPosition,
        [](const BreakPoint& existing, float newPosition) { return existing.controlPosition < newPosition; });
    breakPoints.insert(position, breakPoint);
}

void PiecewiseLinearParameterControlTaper::setFromMessage(const NebuProtocolMessage::ControlTaper& message)
{
    // Clearing first makes this a full replacement.
    breakPoints.clear();
    for (const auto& received : message.piecewise_linear().break_point()) {
        BreakPoint breakPoint;
        breakPoint.controlPosition = received.control_position();
        breakPoint.value.setFromMessage(received.value());
        addBreakPoint(breakPoint);
    }
}

void PiecewiseLinearParameterControlTaper::writeToMessage(NebuProtocolMessage::ControlTaper* message) const
{
    // Appends after any break points already in the message.
    auto* piecewiseLinear = message->mutable_piecewise_linear();
    for (const BreakPoint& breakPoint : breakPoints) {
        auto* written = piecewiseLinear->add_break_point();
        written->set_control_position(breakPoint.controlPosition);
        breakPoint.value.writeToMessage(*written->mutable_value());
    }
}

float PiecewiseLinearParameterControlTaper::segmentSlope(size_t upper) const
{
    const BreakPoint& from = breakPoints[upper - 1];
    const BreakPoint& to = breakPoints[upper];
    // upper must lie in 1..size-1; points sharing a position give a zero divisor.
    return difference(to.value, from.value) / (to.controlPosition - from.controlPosition);
}

Variant PiecewiseLinearParameterControlTaper::getValueForControlPosition(float position, float* slope) const
{
    const size_t count = breakPoints.size();
    if (count == 0) {
        if (slope != nullptr)
            *slope = defaultSlope;
        return int32Value(0);
    }

    // Stops at the first point at or past position, so an inner point's own position uses the
    // segment on its left: on (0,0),(0.5,10),(1,100), 0.5 gives 10 with slope 20.
    size_t upper = 0;
    while (upper < count && breakPoints[upper].controlPosition < position)
        ++upper;

    // Outside the points the end value is returned unconverted, even a float; the slope is the end
    // segment's, or 1 with a single point.
    if (upper == 0 || upper == count) {
        if (slope != nullptr) {
            if (count < 2)
                *slope = defaultSlope;
            else
                *slope = segmentSlope(upper == 0 ? 1 : count - 1);
        }
        return upper == 0 ? breakPoints.front().value : breakPoints.back().value;
    }

    const BreakPoint& from = breakPoints[upper - 1];
    const BreakPoint& to = breakPoints[upper];
    const float fraction = (position - from.controlPosition) / (to.controlPosition - from.controlPosition);
    // 0.75 on that curve: fraction 0.5, 0.5 * 90 + 10 = 55, slope 180.
    const float interpolated = fraction * difference(to.value, from.value) + static_cast<float>(integerReading(from.value));
    if (slope != nullptr)
        *slope = segmentSlope(upper);
    return int32Value(saturateToInt32(roundToInt64(interpolated)));
}

float PiecewiseLinearParameterControlTaper::getControlPositionForValue(const Variant& value) const
{
    const size_t count = breakPoints.size();
    if (count == 0)
        return 0.0f;

    // Linear, not bisection: the values need not rise with the positions, and
    // then the first crossing wins.
    const int32_t target = integerReading(value);
    size_t upper = 0;
    while (upper < count && integerReading(breakPoints[upper].value) < target)
        ++upper;

    if (upper == 0)
        return breakPoints.front().controlPosition;
    if (upper == count)
        return breakPoints.back().controlPosition;

    const BreakPoint& from = breakPoints[upper - 1];
    const BreakPoint& to = breakPoints[upper];
    // The scan leaves from below target and to at or above it, so the divisor is positive: 55
    // gives (55 - 10) / 90 = 0.5, position 0.75.
    const float valueFraction = static_cast<float>(static_cast<int64_t>(target) - integerReading(from.value))
        / difference(to.value, from.value);
    return from.controlPosition + valueFraction * (to.controlPosition - from.controlPosition);
}

} // namespace Pelmora
