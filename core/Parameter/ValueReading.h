#pragma once

#include <cstdint>

#include "API/Client/Variant.h"

namespace Pelmora {

// Every parameter computation reads values the same way: a 32-bit integer
// is itself and anything else reads as 0 (likewise for floats), and every
// integer result is a 32-bit integer value.
bool holdsInt32(const Variant& value);
bool holdsFloat(const Variant& value);
int32_t integerReading(const Variant& value);
float floatReading(const Variant& value);
// Any number as a float (32-bit, 64-bit or float); anything else reads as 0.
float numericReading(const Variant& value);
Variant int32Value(int32_t value);
Variant floatValue(float value);

// Wider intermediate results are brought back into 32 bits by saturation,
// never by wrapping.
int32_t saturateToInt32(int64_t value);
// Rounds halves away from zero like lroundf, but a NaN gives 0 and values
// beyond 2^62 in magnitude are held there instead of being undefined.
int64_t roundToInt64(float value);

} // namespace Pelmora
