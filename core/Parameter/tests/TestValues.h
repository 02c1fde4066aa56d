/*
 * Factories for text, 64-bit integer and UUID values used by the parameter tests.
 */
#pragma once

#include <cstdint>
#include <string>

#include "Parameter/ValueReading.h"

namespace Pelmora {
namespace testing {

Variant textValue(const std::string& text);
Variant int64Value(int64_t value);
Variant uuidValue();

} // namespace testing
} // namespace Pelmora
