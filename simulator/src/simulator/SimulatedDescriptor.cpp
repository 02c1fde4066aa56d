/*
 * Builds parameter descriptors for the simulated instrument and converts values against them.
 * Factory functions fill the protobuf description with type, range, unit and undo flag. digest
 * packs the description into a response together with the string list, value groups, valid values
 * and database links. textOf and valueOf translate between wire values and display text, while
 * isValid and clip check or limit a value against the range. toStorage and fromStorage convert
 * string-list values between index form and text form.
 */
#include "simulator/SimulatedDescriptor.h"

#include "simulator/Values.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace Pelmora::Simulator {

using NebuProtocolMessage::ParameterDescriptor;
using NebuProtocolMessage::Value;

namespace {

SimulatedDescriptor described(const std::string& name, ParameterDescriptor::Type type)
{
    SimulatedDescriptor descriptor;
    descriptor.description.set_name(name);
    descriptor.description.set_type(type);
    return descriptor;
}

// The text without a unit typed after the number.
std::string withoutUnit(const std::string& text, const std::string& unit)
{
    // A unit is removed only when the text ends with a space followed by the unit. With unit "dB",
    // "5 dB" gives "5", but "5dB" stays as it is and later fails to parse.
    if (unit.empty() || text.size() < unit.size() + 1)
        return text;
    const std::string suffix = " " + unit;
    if (text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return text;
    return text.substr(0, text.size() - suffix.size());
}

std::optional<double> parseNumber(const std::string& text, bool whole)
{
    if (text.empty())
        return std::nullopt;
    // errno is cleared first because strtoll and strtod only set it on overflow, so a leftover
    // ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double number = whole ? static_cast<double>(std::strtoll(text.c_str(), &end, 10))
                                : std::strtod(text.c_str(), &end);
    // Trailing characters reject the text: "12x" fails, and for a whole number "1.5" stops at the
    // dot and fails too.
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return std::nullopt;
    return number;
}

bool withinRange(const ParameterDescriptor& description, double number)
{
    auto minimum = Values::number(description.min_value());
    auto maximum = Values::number(description.max_value());
    // A bound that Values::number cannot read does not limit. With a minimum of 0 and no readable
    // maximum, 1e9 passes.
    return (!minimum || number >= *minimum) && (!maximum || number <= *maximum);
}

} // namespace

SimulatedDescriptor SimulatedDescriptor::integer(const std::string& name, std::int32_t minimum, std::int32_t maximum,
                                                 const std::string& unitText)
{
    auto descriptor = described(name, ParameterDescriptor::NUMERIC_INT);
    *descriptor.description.mutable_min_value() = Values::int32(minimum);
    *descriptor.description.mutable_max_value() = Values::int32(maximum);
    descriptor.description.set_unit_text(unitText);
    descriptor.description.set_allow_undo(true);
    return descriptor;
}

SimulatedDescriptor SimulatedDescriptor::floating(const std::string& name, float minimum, float maximum,
                                                  const std::string& unitText)
{
    auto descriptor = described(name, ParameterDescriptor::NUMERIC_FLOAT);
    *descriptor.description.mutable_min_value() = Values::real(minimum);
    *descriptor.description.mutable_max_value() = Values::real(maximum);
    descriptor.description.set_unit_text(unitText);
    descriptor.description.set_allow_undo(true);
    return descriptor;
}

SimulatedDescriptor SimulatedDescriptor::text(const std::string& name, std::int32_t maxTextLength)
{
    auto descriptor = described(name, ParameterDescriptor::STRING);
    descriptor.description.set_max_text_length(maxTextLength);
    return descriptor;
}

SimulatedDescriptor SimulatedDescriptor::list(const std::string& name, std::int32_t minimum,
                                              const std::vector<std::string>& texts)
{
    auto descriptor = described(name, ParameterDescriptor::STRING_LIST);
    // The maximum is the index of the last text: a minimum of 1 with three texts gives a maximum
    // of 3. For an empty list, max keeps the maximum equal to the minimum.
    const auto count = static_cast<std::int64_t>(texts.size());
    *descriptor.description.mutable_min_value() = Values::int32(minimum);
    *descriptor.description.mutable_max_value() =
        Values::int32(static_cast<std::int32_t>(std::max<std::int64_t>(minimum, minimum + count - 1)));
    descriptor.description.set_allow_undo(true);
    descriptor.stringList = texts;
    return descriptor;
}

SimulatedDescriptor SimulatedDescriptor::toggle(const std::string& name)
{
    auto descriptor = described(name, ParameterDescriptor::TOGGLE);
    *descriptor.description.mutable_min_value() = Values::int32(0);
    *descriptor.description.mutable_max_value() = Values::int32(1);
    descriptor.description.set_allow_undo(true);
    return descriptor;
}

NebuProtocolMessage::GetParameterDescriptorDigestResponse SimulatedDescriptor::digest() const
{
    NebuProtocolMessage::GetParameterDescriptorDigestResponse digest;
    *digest.mutable_value_descriptor() = description;
    for (const auto& text : stringList)
        digest.add_string_list_value(text);
    for (auto group : valueGroups)
        digest.add_value_group(group);
    for (const auto& value : validValues)
        *digest.add_valid_value() = value;
    for (auto type : associatedDatabaseTypes)
        digest.add_associated_database_type(type);
    digest.set_associated_root_object_id(associatedRootObjectId);
    return digest;
}

std::optional<std::string> SimulatedDescriptor::textOf(const Value& value) const
{
    // whole is empty when the value holds no integer, so string-list lookups on it fail.
    const auto whole = Values::integer(value);
    switch (description.type()) {
    case ParameterDescriptor::STRING_LIST: {
        const auto minimum = Values::integer(description.min_value()).value_or(0);
        // With a minimum of 1 and the texts {"A","B"}, a value of 2 gives "B", while 0 or 3 gives
        // nullopt.
        if (!whole || *whole < minimum || *whole - minimum >= static_cast<std::int64_t>(stringList.size()))
            return std::nullopt;
        return stringList[static_cast<std::size_t>(*whole - minimum)];
    }
    case ParameterDescriptor::TOGGLE:
        // A toggle value that holds no integer reads as Off.
        return whole.value_or(0) != 0 ? "On" : "Off";
    default:
        break;
    }
    // The value alone: a client shows the unit after it.
    return Values::plainText(value);
}

std::optional<Value> SimulatedDescriptor::valueOf(const std::string& text) const
{
    switch (description.type()) {
    case ParameterDescriptor::STRING_LIST: {
        auto found = std::find(stringList.begin(), stringList.end(), text);
        if (found == stringList.end())
            return std::nullopt;
        const auto minimum = Values::integer(description.min_value()).value_or(0);
        // This is the reverse of textOf: with a minimum of 1 and {"A","B"}, "B" gives 2. If a text
        // appears twice, its first position is used.
        return Values::int32(static_cast<std::int32_t>(minimum + (found - stringList.begin())));
    }
    case ParameterDescriptor::TOGGLE:
        // Only the exact words "On" and "Off" are accepted; case matters.
        if (text == "On" || text == "Off")
            return Values::int32(text == "On" ? 1 : 0);
        return std::nullopt;
    case ParameterDescriptor::STRING:
        // A max_text_length of zero or less means no limit. Length is counted in bytes.
        if (description.max_text_length() > 0 &&
            text.size() > static_cast<std::size_t>(description.max_text_length()))
            return std::nullopt;
        return Values::text(text);
    case ParameterDescriptor::NUMERIC_INT:
    case ParameterDescriptor::NUMERIC_FLOAT: {
        const bool whole = description.type() == ParameterDescriptor::NUMERIC_INT;
        auto number = parseNumber(withoutUnit(text, description.unit_text()), whole);
        if (!number || !withinRange(description, *number))
            return std::nullopt;
        // The minimum value decides the Value kind of the result, so parsed text matches the
        // range's kind. Without a minimum, an int32 or real zero decides the kind.
        const Value model = description.has_min_value() ? description.min_value()
                                                        : (whole ? Values::int32(0) : Values::real(0));
        return Values::numberLike(model, *number);
    }
    default:
        return std::nullopt;
    }
}

bool SimulatedDescriptor::isValid(const Value& value) const
{
    // A non-empty list of valid values replaces the type and range checks completely.
    if (!validValues.empty())
        return std::any_of(validValues.begin(), validValues.end(),
                           [&value](const Value& valid) { return Values::equal(valid, value); });
    switch (description.type()) {
    case ParameterDescriptor::STRING:
        return value.value_type_case() == Value::kStringValue &&
               (description.max_text_length() <= 0 ||
                value.string_value().size() <= static_cast<std::size_t>(description.max_text_length()));
    case ParameterDescriptor::NUMERIC_INT:
    case ParameterDescriptor::NUMERIC_FLOAT:
    case ParameterDescriptor::STRING_LIST:
    case ParameterDescriptor::TOGGLE: {
        // The value must be the same kind as the minimum, so a float for an int parameter fails
        // even when it is in range.
        if (description.has_min_value() && !Values::sameKind(value, description.min_value()))
            return false;
        auto number = Values::number(value);
        return number && withinRange(description, *number);
    }
    default:
        // Any other type accepts every value.
        return true;
    }
}

Value SimulatedDescriptor::clip(const Value& value) const
{
    auto number = Values::number(value);
    // A value that is not a number, such as a string, is returned unchanged.
    if (!number)
        return value;
    double limited = *number;
    if (auto minimum = Values::number(description.min_value()))
        limited = std::max(limited, *minimum);
    if (auto maximum = Values::number(description.max_value()))
        limited = std::min(limited, *maximum);
    // With a range of 0 to 10, a value of 12 becomes 10 in the value's own kind. If numberLike
    // gives nothing, the original value is returned.
    return Values::numberLike(value, limited).value_or(value);
}

std::int32_t SimulatedDescriptor::groupOf(const Value& value) const
{
    // Only an int value picks a group by its own number; any other kind uses index 0. An index
    // outside valueGroups gives group 0.
    const std::int64_t index = value.value_type_case() == Value::kIntValue ? value.int_value() : 0;
    if (index < 0 || index >= static_cast<std::int64_t>(valueGroups.size()))
        return 0;
    return valueGroups[static_cast<std::size_t>(index)];
}

std::optional<Value> SimulatedDescriptor::toStorage(const Value& value) const
{
    // Only string lists differ between wire and storage. With a minimum of 1 and {"A","B"}, index
    // 2 is stored as the text "B".
    if (description.type() != ParameterDescriptor::STRING_LIST)
        return value;
    auto text = textOf(value);
    if (!text)
        return std::nullopt;
    return Values::text(*text);
}

std::optional<Value> SimulatedDescriptor::fromStorage(const Value& value) const
{
    if (description.type() != ParameterDescriptor::STRING_LIST)
        return value;
    // A stored value that is not a string, or whose text is no longer in the list, gives nullopt.
    if (value.value_type_case() != Value::kStringValue)
        return std::nullopt;
    return valueOf(value.string_value());
}

} // namespace Pelmora::Simulator
