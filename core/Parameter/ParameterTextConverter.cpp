#include "Parameter/ParameterTextConverter.h"

#include <limits>

namespace Pelmora {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads text the way strtol does with base 10 (leading blanks, one sign,
// digits up to the first non-digit), saturating explicitly at the 32-bit
// limits because long is wider than 32 bits here.
int32_t parseDecimalInt32(const std::string& text)
{
    constexpr int64_t upperLimit = std::numeric_limits<int32_t>::max();
    constexpr int64_t lowerLimit = std::numeric_limits<int32_t>::min();

    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // The magnitude stops growing once it is past the 32-bit range, so a long
    // run of digits cannot overflow the accumulator.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude <= upperLimit + 1)
            magnitude = magnitude * 10 + (text[i] - '0');
    }

    const int64_t value = negative ? -magnitude : magnitude;
    if (value > upperLimit)
        return static_cast<int32_t>(upperLimit);
    if (value < lowerLimit)
        return static_cast<int32_t>(lowerLimit);
    return static_cast<int32_t>(value);
}

} // namespace

template <int ShowPlusSign>
std::string IntegerNumberParameterTextConverter<ShowPlusSign>::valueToText(int32_t value) const
{
    if (ShowPlusSign == 1 && value > 0)
        return "+" + std::to_string(value);
    return std::to_string(value);
}

template <int ShowPlusSign>
int32_t IntegerNumberParameterTextConverter<ShowPlusSign>::textToValue(const std::string& text) const
{
    return parseDecimalInt32(text);
}

template class IntegerNumberParameterTextConverter<0>;
template class IntegerNumberParameterTextConverter<1>;

} // namespace Pelmora
