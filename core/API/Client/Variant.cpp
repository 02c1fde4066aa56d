/*
 * Holds one tagged value in a 56-byte union plus a type tag, and converts it to other kinds and to
 * and from the protocol's Value message. Each setter first calls releaseHeapText, which frees a
 * long text's heap copy and marks the value null. It then writes the union and the new tag, so a
 * long text is owned by one variant at a time. The copy operations go through the setters to
 * duplicate heap text, while the moves take the pointer and leave the source null. The to* readers
 * give 0, false or the null UUID for kinds they cannot convert.
 */
#include "API/Client/Variant.h"

#include "API/Client/UuidHelpers.h"
#include "Parameter/Value.pb.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include <Poco/NumberParser.h>

namespace Pelmora {

namespace {

// Number texts are written into a buffer of this size and cut to fit it.
constexpr std::size_t numberTextBufferSize = 32;
// Number texts are read with these separators, so toFloat reads "1,234.5" as 1234.5 whatever the
// caller has in mind.
constexpr char thousandsSeparator = ',';
constexpr char decimalSeparator = '.';

// Truncation toward zero, saturated at the target's range; NaN reads as 0.
template <typename Integer>
Integer truncateFloat(float value)
{
    if (std::isnan(value))
        return 0;
    // Both limits are powers of two and so exact as floats.
    const float upperBound = -static_cast<float>(std::numeric_limits<Integer>::min());
    // For int32_t, upperBound is 2^31, one past the maximum, so >= catches every float too large:
    // 3e9f gives 2147483647. The checks come before the cast because casting an out-of-range float
    // to an integer is undefined behaviour.
    if (value >= upperBound)
        return std::numeric_limits<Integer>::max();
    if (value < static_cast<float>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // In range, the cast drops the fraction: -2.7f gives -2.
    return static_cast<Integer>(value);
}

// The attribute has GCC and Clang check each call's arguments against its printf format.
std::string formatNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatNumber(const char* format, ...)
{
    // This holds 31 characters and the terminator. vsnprintf cuts longer output to the first 31
    // characters, such as "%f" of 1e30f, whose 31 digits before the point are followed by the
    // decimals.
    char buffer[numberTextBufferSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    return buffer;
}

} // namespace

Variant::Variant(const NebuProtocolMessage::Value& message, Type targetType)
{
    body.int64Value = 0;
    // The message is read in its own kind first and then converted. The string "42" with target
    // typeInt gives the int 42, the float 3.7 with typeInt gives 3, and the int 7 with
    // typeShortString gives the text "7".
    Variant read;
    read.setFromMessage(message);
    switch (targetType) {
    case typeInt:
        setInt(read.toInt());
        return;
    case typeInt64:
        setInt64(read.toInt64());
        return;
    case typeFloat:
        setFloat(read.toFloat());
        return;
    case typeShortString:
    case typeLongString:
        setString(read.toString());
        return;
    case typeUuid:
        setUuid(read.toUuid());
        return;
    case typeNull:
        break;
    }
}

Variant::Variant(const Variant& other)
{
    // The union is zeroed before assigning, and type is already null from its member initializer.
    // So the setters used by the assignment find no heap text to free.
    body.int64Value = 0;
    *this = other;
}

Variant::Variant(Variant&& other) noexcept
    : body(other.body)
    , type(other.type)
{
    // The heap text of a long string now belongs here, and marking the source null keeps its
    // destructor and setters from freeing it.
    other.type = typeNull;
}

Variant& Variant::operator=(const Variant& other)
{
    if (this == &other)
        return *this;
    switch (other.type) {
    case typeInt:
        setInt(other.body.int32Value);
        break;
    case typeInt64:
        setInt64(other.body.int64Value);
        break;
    case typeFloat:
        setFloat(other.body.floatValue);
        break;
    case typeShortString:
    case typeLongString:
        // A long text gets its own heap copy through setString rather than sharing other's
        // pointer.
        setString(other.textPointer());
        break;
    case typeUuid:
        setUuid(other.toUuid());
        break;
    case typeNull:
        setNull();
        break;
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this == &other)
        return *this;
    // Any heap text held here is freed first, since the union is overwritten next and the pointer
    // would be lost.
    releaseHeapText();
    body = other.body;
    type = other.type;
    other.type = typeNull;
    return *this;
}

void Variant::setNull()
{
    releaseHeapText();
    type = typeNull;
}

void Variant::setInt(std::int32_t value)
{
    releaseHeapText();
    body.int32Value = value;
    type = typeInt;
}

void Variant::setInt64(std::int64_t value)
{
    releaseHeapText();
    body.int64Value = value;
    type = typeInt64;
}

void Variant::setFloat(float value)
{
    releaseHeapText();
    body.floatValue = value;
    type = typeFloat;
}

void Variant::setString(const char* text)
{
    // A null pointer is stored as the empty text, a short string.
    if (text == nullptr)
        text = "";
    const std::size_t length = std::strlen(text);

    // The text may be this variant's own, so it is copied before the old
    // storage is released.
    if (length <= maxInlineTextLength) {
        char copy[bodySize];
        std::memcpy(copy, text, length + 1);
        releaseHeapText();
        std::memcpy(body.text, copy, length + 1);
        type = typeShortString;
        return;
    }
    // Texts of 56 characters or more, past maxInlineTextLength of 55, get a heap buffer of length
    // plus one for the terminator; 55 characters and the terminator still fit the 56 inline bytes.
    char* heapCopy = new char[length + 1];
    std::memcpy(heapCopy, text, length + 1);
    releaseHeapText();
    body.heapText = heapCopy;
    type = typeLongString;
}

void Variant::setString(const std::string& text)
{
    setString(text.c_str());
}

void Variant::setUuid(const Poco::UUID& uuid)
{
    // The 16 bytes are kept in network order, the same bytes writeToMessage sends as uuid_value.
    const UuidBytes bytes = uuidRawBytes(uuid);
    releaseHeapText();
    std::memcpy(body.uuid, bytes.data(), uuidSize);
    type = typeUuid;
}

std::string Variant::getString() const
{
    if (!holdsText())
        return {};
    return textPointer();
}

std::string Variant::toString() const
{
    switch (type) {
    case typeNull:
        return nullText;
    case typeInt:
        return formatNumber("%d", body.int32Value);
    case typeInt64:
        // The cast to long long matches %lld whatever type int64_t is defined as.
        return formatNumber("%lld", static_cast<long long>(body.int64Value));
    case typeFloat:
        // Floats print with six decimals, so 0.5f gives "0.500000".
        return formatNumber("%f", static_cast<double>(body.floatValue));
    case typeShortString:
    case typeLongString:
        return textPointer();
    case typeUuid:
        return toUuid().toString();
    }
    return {};
}

bool Variant::toBool() const
{
    switch (type) {
    case typeInt:
        return body.int32Value != 0;
    case typeInt64:
        return body.int64Value != 0;
    case typeFloat:
        return body.floatValue != 0.0f;
    case typeShortString:
    case typeLongString:
        // Only emptiness counts, so the text "0" or "false" reads as true.
        return textPointer()[0] != '\0';
    case typeUuid:
        return !toUuid().isNull();
    case typeNull:
        break;
    }
    return false;
}

std::int32_t Variant::toInt() const
{
    switch (type) {
    case typeInt:
        return body.int32Value;
    case typeInt64:
        // This keeps the low 32 bits as a two's-complement int: 4294967301 (2^32 + 5) gives 5, and
        // 4294967295 gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(body.int64Value));
    case typeFloat:
        return truncateFloat<std::int32_t>(body.floatValue);
    case typeShortString:
    case typeLongString: {
        // Text that does not parse leaves the value at 0.
        int value = 0;
        // With ',' as the thousands separator, grouped digits such as "1,234" are read as 1234.
        Poco::NumberParser::tryParse(textPointer(), value, thousandsSeparator);
        return value;
    }
    case typeNull:
    case typeUuid:
        break;
    }
    return 0;
}

std::int64_t Variant::toInt64() const
{
    switch (type) {
    case typeInt:
        return body.int32Value;
    case typeInt64:
        return body.int64Value;
    case typeFloat:
        return truncateFloat<std::int64_t>(body.floatValue);
    case typeShortString:
    case typeLongString: {
        Poco::Int64 value = 0;
        Poco::NumberParser::tryParse64(textPointer(), value, thousandsSeparator);
        return value;
    }
    case typeNull:
    case typeUuid:
        break;
    }
    return 0;
}

float Variant::toFloat() const
{
    switch (type) {
    case typeInt:
        return static_cast<float>(body.int32Value);
    case typeInt64:
        return static_cast<float>(static_cast<double>(body.int64Value));
    case typeFloat:
        return body.floatValue;
    case typeShortString:
    case typeLongString: {
        // The parser leaves NaN behind for unreadable text; such text
        // reads as 0, as it does for the integer types.
        double value = 0.0;
        if (!Poco::NumberParser::tryParseFloat(textPointer(), value, decimalSeparator, thousandsSeparator))
            value = 0.0;
        return static_cast<float>(value);
    }
    case typeNull:
    case typeUuid:
        break;
    }
    return 0.0f;
}

Poco::UUID Variant::toUuid() const
{
    // A UUID value is rebuilt from its stored bytes. A text is parsed, so a 36-character UUID text
    // converts, and every other kind gives the null UUID.
    if (type == typeUuid) {
        UuidBytes bytes;
        std::memcpy(bytes.data(), body.uuid, uuidSize);
        return uuidFromRawBytes(bytes);
    }
    if (!holdsText())
        return Poco::UUID::null();
    Poco::UUID uuid;
    if (!uuid.tryParse(textPointer()))
        return Poco::UUID::null();
    return uuid;
}

bool Variant::operator==(const Variant& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case typeNull:
        return true;
    case typeInt:
        return body.int32Value == other.body.int32Value;
    case typeInt64:
        return body.int64Value == other.body.int64Value;
    case typeFloat:
        // Comparing bits makes +0.0f and -0.0f unequal, and makes a NaN equal to a NaN with the
        // same bits.
        return std::memcmp(&body.floatValue, &other.body.floatValue, sizeof(float)) == 0;
    // A text's length decides whether it is short or long, so equal texts always have the same
    // type and pass the type check above.
    case typeShortString:
    case typeLongString:
        // Compares up to the end of the shorter text, never past it.
        return std::strcmp(textPointer(), other.textPointer()) == 0;
    case typeUuid:
        return std::memcmp(body.uuid, other.body.uuid, uuidSize) == 0;
    }
    return false;
}

void Variant::writeToMessage(NebuProtocolMessage::Value& message) const
{
    switch (type) {
    case typeInt:
        message.set_int_value(body.int32Value);
        return;
    case typeInt64:
        message.set_int_64_value(body.int64Value);
        return;
    case typeFloat:
        message.set_float_value(body.floatValue);
        return;
    case typeShortString:
    case typeLongString:
        message.set_string_value(textPointer());
        return;
    case typeUuid:
        // The 16 stored bytes are sent as they are, the form setFromMessage reads back through
        // uuidFromBytes.
        message.set_uuid_value(reinterpret_cast<const char*>(body.uuid), uuidSize);
        return;
    case typeNull:
        break;
    }
    // Null is written by setting the null field, so the message carries a type even for a null
    // variant.
    message.set_null_value(0);
}

void Variant::setFromMessage(const NebuProtocolMessage::Value& message)
{
    using Value = NebuProtocolMessage::Value;
    switch (message.value_type_case()) {
    case Value::kIntValue:
        setInt(message.int_value());
        return;
    case Value::kInt64Value:
        setInt64(message.int_64_value());
        return;
    case Value::kFloatValue:
        setFloat(message.float_value());
        return;
    case Value::kStringValue:
        setString(message.string_value());
        return;
    case Value::kUuidValue: {
        // Bytes of the wrong length give the null UUID, still a UUID value.
        Poco::UUID uuid;
        uuidFromBytes(message.uuid_value(), uuid);
        setUuid(uuid);
        return;
    }
    case Value::kNullValue:
    // A message with no field set reads as null, like an explicit null.
    case Value::VALUE_TYPE_NOT_SET:
        break;
    }
    setNull();
}

const char* Variant::textPointer() const
{
    if (type == typeLongString)
        return body.heapText;
    if (type == typeShortString)
        return body.text;
    // Non-text kinds give the empty text, so the result is never a null pointer.
    return "";
}

void Variant::releaseHeapText() noexcept
{
    if (type != typeLongString)
        return;
    delete[] body.heapText;
    // Marking the value null after the delete keeps a second call, such as the destructor's, from
    // freeing the pointer again. The setters put the real type back afterwards.
    type = typeNull;
}

} // namespace Pelmora
