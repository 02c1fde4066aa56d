/*
 * Builds protocol Values of each kind and reads them back: equality by kind and exact content,
 * widening of either integer kind or a float to a common type, conversion of a number into the
 * kind of a model value, and plain text for display. numberLike reuses the constructors here, and
 * number builds on integer.
 */
#include "simulator/Values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Pelmora::Simulator::Values {

using NebuProtocolMessage::Value;

Value null()
{
    Value value;
    // Setting the null field is what selects the null case of the value's oneof.
    value.set_null_value(0);
    return value;
}

Value int32(std::int32_t number)
{
    Value value;
    value.set_int_value(number);
    return value;
}

Value int64(std::int64_t number)
{
    Value value;
    value.set_int_64_value(number);
    return value;
}

Value real(float number)
{
    Value value;
    value.set_float_value(number);
    return value;
}

Value text(const std::string& characters)
{
    Value value;
    value.set_string_value(characters);
    return value;
}

Value uuid(const std::string& bytes)
{
    Value value;
    value.set_uuid_value(bytes);
    return value;
}

bool sameKind(const Value& a, const Value& b)
{
    return a.value_type_case() == b.value_type_case();
}

bool equal(const Value& a, const Value& b)
{
    if (!sameKind(a, b))
        return false;
    switch (a.value_type_case()) {
    case Value::kNullValue:
        return a.null_value() == b.null_value();
    case Value::kIntValue:
        return a.int_value() == b.int_value();
    case Value::kInt64Value:
        return a.int_64_value() == b.int_64_value();
    case Value::kFloatValue: {
        const float x = a.float_value();
        const float y = b.float_value();
        // Comparing bits rather than with == makes a NaN equal to a NaN of the same bits and keeps
        // 0.0f apart from -0.0f.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::kStringValue:
        return a.string_value() == b.string_value();
    case Value::kUuidValue:
        return a.uuid_value() == b.uuid_value();
    // Two values with no kind set count as equal.
    case Value::VALUE_TYPE_NOT_SET:
        return true;
    }
    return false;
}

std::optional<std::int64_t> integer(const Value& value)
{
    if (value.value_type_case() == Value::kIntValue)
        return value.int_value();
    if (value.value_type_case() == Value::kInt64Value)
        return value.int_64_value();
    return std::nullopt;
}

std::optional<double> number(const Value& value)
{
    if (auto whole = integer(value))
        return static_cast<double>(*whole);
    if (value.value_type_case() == Value::kFloatValue)
        return value.float_value();
    return std::nullopt;
}

std::optional<Value> numberLike(const Value& model, double number)
{
    // A NaN is refused first, since clamp and the integer conversions below have no meaningful
    // result for it.
    if (std::isnan(number))
        return std::nullopt;
    switch (model.value_type_case()) {
    case Value::kIntValue: {
        constexpr double lowest = std::numeric_limits<std::int32_t>::min();
        constexpr double highest = std::numeric_limits<std::int32_t>::max();
        // Clamped before rounding, so 3e9 becomes 2147483647 and 2.5 rounds away from zero to 3.
        return int32(static_cast<std::int32_t>(std::llround(std::clamp(number, lowest, highest))));
    }
    case Value::kInt64Value: {
        // The largest double below 2^63 keeps the conversion defined.
        constexpr double lowest = -9223372036854775808.0;
        constexpr double highest = 9223372036854774784.0;
        // Rounded, then clamped, so 1e30 becomes 9223372036854774784 and -0.5 becomes -1.
        return int64(static_cast<std::int64_t>(std::clamp(std::round(number), lowest, highest)));
    }
    case Value::kFloatValue:
        return real(static_cast<float>(number));
    default:
        return std::nullopt;
    }
}

std::string plainText(const Value& value)
{
    switch (value.value_type_case()) {
    case Value::kIntValue:
        return std::to_string(value.int_value());
    case Value::kInt64Value:
        return std::to_string(value.int_64_value());
    case Value::kFloatValue: {
        char buffer[32];
        // %g keeps six significant digits and drops trailing zeros: -12.5f prints "-12.5",
        // 1234567.0f prints "1.23457e+06".
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value.float_value()));
        return buffer;
    }
    case Value::kStringValue:
        return value.string_value();
    case Value::kUuidValue: {
        std::string hex;
        const std::string& bytes = value.uuid_value();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Dashes go before bytes 4, 6, 8 and 10 only for 16 bytes, giving 8-4-4-4-12 digits;
            // any other length prints as unbroken hex.
            if (bytes.size() == 16 && (i == 4 || i == 6 || i == 8 || i == 10))
                hex.push_back('-');
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
            hex += digits;
        }
        return hex;
    }
    // Null, no kind set and any other kind render as the empty text.
    default:
        return std::string();
    }
}

} // namespace Pelmora::Simulator::Values
