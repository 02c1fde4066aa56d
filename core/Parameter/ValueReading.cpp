/*
 * Implements the reading rules by exact variant type, so a 64-bit integer reads as 0 through
 * integerReading but as a number through numericReading.
 */
#include "Parameter/ValueReading.h"

#include <cmath>
#include <limits>

namespace Pelmora {

bool holdsInt32(const Variant& value)
{
    return value.getType() == Variant::typeInt;
}

bool holdsFloat(const Variant& value)
{
    return value.getType() == Variant::typeFloat;
}

int32_t integerReading(const Variant& value)
{
    return holdsInt32(value) ? value.toInt() : 0;
}

float floatReading(const Variant& value)
{
    return holdsFloat(value) ? value.toFloat() : 0.0f;
}

float numericReading(const Variant& value)
{
    switch (value.getType()) {
    case Variant::typeInt:
    case Variant::typeInt64:
    case Variant::typeFloat:
        return value.toFloat();
    default:
        return 0.0f;
    }
}

Variant int32Value(int32_t value)
{
    return Variant(value);
}

Variant floatValue(float value)
{
    return Variant(value);
}

// Example: 4294967295 saturates to 2147483647.
int32_t saturateToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int64_t roundToInt64(float value)
{
    // 2^62 is exact in float; clamping before llround keeps infinities and huge values in the
    // result's range, and llround turns 2.5 into 3 and -2.5 into -3.
    constexpr float limit = 4611686018427387904.0f; // 2^62
    if (std::isnan(value))
        return 0;
    if (value > limit)
        return static_cast<int64_t>(limit);
    if (value < -limit)
        return -static_cast<int64_t>(limit);
    return std::llround(value);
}

} // namespace Pelmora
