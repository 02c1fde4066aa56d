/*
 * Implements what every descriptor shares: mapping between a 0-to-1 control position and an
 * integer value, with an optional taper and an optional snap to a 1-5-10 grid. Relative and coarse
 * stepping are built on that mapping. It also writes the description into a protocol message and
 * keeps a locked listener list that hears once when the descriptor is destroyed. Range, step size,
 * taper and texts come from virtual getters that subclasses override.
 */
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <cmath>

#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

namespace {

// One snap grid step should be about a thousandth of the span (the float
// nearest 1/1001).
constexpr float snapGridFactor = 0.000999001f;
// One coarse step moves 0.4 % of the control travel.
constexpr float coarseStepTravel = 0.004f;
// Narrower ranges step by whole step sizes even when coarse.
constexpr int64_t coarseStepMinimumSpan = 250;
// 10^18 still fits 64 bits; no 32-bit span needs a coarser grid.
constexpr int maxGridExponent = 17;

// The smallest of 1, 5, 10, 50, 100, 500, ... that is not below
// span * snapScale / 1001.
int64_t snapGrid(float span, float snapScale)
{
    // Example: span 100000 with snapScale 1 gives a fraction of about 99.9, so exponent 1, decade
    // 10, mantissa about 9.99, and grid 100.
    const float fraction = span * snapScale * snapGridFactor;
    if (!std::isfinite(fraction) || fraction <= 1.0f)
        return 1;

    // fraction is above 1 here, so log10 is positive and truncation gives the decade; the cap
    // keeps 10 * decade within 64 bits.
    const int exponent = std::min(static_cast<int>(std::log10(fraction)), maxGridExponent);
    int64_t decade = 1;
    for (int i = 0; i < exponent; ++i)
        decade *= 10;

    const float mantissa = fraction / static_cast<float>(decade);
    if (mantissa <= 1.0f)
        return decade;
    if (mantissa <= 5.0f)
        return 5 * decade;
    return 10 * decade;
}

} // namespace

ParameterDescriptor::ParameterDescriptor(const char* name)
    : name(name)
{
}

ParameterDescriptor::~ParameterDescriptor()
{
    announceDeletion();
}

void ParameterDescriptor::announceDeletion()
{
    // A subclass destructor may announce first; the flag keeps the base destructor from sending
    // descriptorDeleted a second time.
    if (deletionAnnounced)
        return;
    deletionAnnounced = true;
    listeners.call([this](Listener* listener) { listener->descriptorDeleted(this); });
}

Variant ParameterDescriptor::getMinimumValue() const
{
    return int32Value(getMinimum());
}

Variant ParameterDescriptor::getMaximumValue() const
{
    return int32Value(getMaximum());
}

Variant ParameterDescriptor::getValueForRelativeSteps(const Variant& value, int32_t steps, bool coarseChange) const
{
    const int64_t current = integerReading(value);
    // Fine steps move one unit each, whatever the step size.
    if (!coarseChange)
        return int32Value(saturateToInt32(current + steps));

    const int32_t stepSize = getStepSize();
    const int64_t span = static_cast<int64_t>(getMaximum()) - getMinimum();
    // Example: range 0 to 1000 with step size 1, three coarse steps move the position by 0.012,
    // about 12 units; a span under 250 or a larger step size moves steps * stepSize units.
    if (stepSize == 1 && span >= coarseStepMinimumSpan) {
        const float position = getControlPositionForValue(value);
        return getValueForControlPosition(position + static_cast<float>(steps) * coarseStepTravel, true, 1.0f);
    }
    return int32Value(saturateToInt32(current + static_cast<int64_t>(steps) * stepSize));
}

Variant ParameterDescriptor::getValueForControlPosition(float position, bool snap, float snapScale) const
{
    const int32_t minimum = getMinimum();
    const int32_t maximum = getMaximum();
    // Written so that a NaN position counts as 0.
    if (!(position >= 0.0f))
        position = 0.0f;
    if (position > 1.0f)
        position = 1.0f;

    // The taper overwrites span with its local slope, so the snap grid is sized from that slope.
    float span = static_cast<float>(static_cast<int64_t>(maximum) - minimum);
    Variant value;
    if (ParameterControlTaper* taper = getControlTaper()) {
        value = taper->getValueForControlPosition(position, &span);
    } else {
        // Single precision cannot hold every 32-bit span, so the rounded
        // offset is kept from leaving the range.
        const int64_t raw = minimum + std::llround(span * position);
        const int64_t low = std::min(minimum, maximum);
        const int64_t high = std::max(minimum, maximum);
        value = int32Value(static_cast<int32_t>(std::clamp(raw, low, high)));
    }

    if (!snap)
        return value;

    const int64_t grid = snapGrid(span, snapScale);
    // Grids below 2 change nothing, and exact range ends are never snapped away.
    if (grid < 2 || value == int32Value(minimum) || value == int32Value(maximum))
        return value;

    // Nearest grid point, halves away from zero.
    const int64_t raw = integerReading(value);
    const int64_t half = grid / 2;
    // Example: grid 100 takes 149 to 199 - 99 = 100, and -150 to -200 - 0 = -200, since %
    // truncates toward zero.
    const int64_t shifted = raw < 0 ? raw - half : raw + half;
    Variant snapped = int32Value(saturateToInt32(shifted - shifted % grid));
    // A grid point may lie beyond a range end.
    clipValue(snapped);
    return snapped;
}

float ParameterDescriptor::getControlPositionForValue(const Variant& value) const
{
    const int32_t minimum = getMinimum();
    const int32_t maximum = getMaximum();
    int32_t current = integerReading(value);
    // Values are pinned to the range first, so without a taper the result lies in 0 to 1, and an
    // empty range maps to 0.
    if (current < minimum)
        current = minimum;
    if (current > maximum)
        current = maximum;

    if (ParameterControlTaper* taper = getControlTaper())
        return taper->getControlPositionForValue(int32Value(current));
    if (maximum == minimum)
        return 0.0f;
    return static_cast<float>(static_cast<int64_t>(current) - minimum)
        / static_cast<float>(static_cast<int64_t>(maximum) - minimum);
}

void ParameterDescriptor::writeToMessage(NebuProtocolMessage::ParameterDescriptor& message) const
{
    if (name != nullptr && name[0] != '\0')
        message.set_name(name);
    getMinimumValue().writeToMessage(*message.mutable_min_value());
    getMaximumValue().writeToMessage(*message.mutable_max_value());
    message.set_can_modulate(canModulate());
    message.set_allow_undo(allowsUndo());

    // The local type number is translated into the message's numbering.
    const Variant storedType = parameterTypeStorageConverter.convertToStorage(this, int32Value(getType()));
    message.set_type(static_cast<NebuProtocolMessage::ParameterDescriptor_Type>(integerReading(storedType)));

    const std::string unitText = getUnitText();
    if (!unitText.empty())
        message.set_unit_text(unitText);
    const int32_t maxTextLength = getMaxTextLength();
    if (maxTextLength != 0)
        message.set_max_text_length(maxTextLength);

    if (ParameterControlTaper* taper = getControlTaper())
        taper->writeToMessage(message.mutable_control_taper());

    const int32_t numValueGroups = getNumValueGroups();
    for (int32_t i = 0; i < numValueGroups; ++i) {
        const char* groupName = getValueGroupName(i);
        // A null group name is written as empty text, so the group count stays intact.
        message.add_value_group_name(groupName != nullptr ? groupName : "");
    }
}

void ParameterDescriptor::addListener(Listener* listener)
{
    listeners.add(listener);
}

void ParameterDescriptor::removeListener(Listener* listener)
{
    listeners.removeAndWaitForCalls(listener);
}

void ParameterDescriptor::notifyListeners(void (Listener::*operation)(ParameterDescriptor*))
{
    // Any Listener callback can be sent through the member pointer, and each listener receives
    // this descriptor.
    listeners.call([this, operation](Listener* listener) { (listener->*operation)(this); });
}

} // namespace Pelmora
