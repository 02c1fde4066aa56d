#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/UUID.h>

namespace NebuProtocolMessage {
class Value;
}

namespace Pelmora {

// The client's value: null, a 32-bit or 64-bit integer, a float, a text or
// a UUID. Texts shorter than 56 characters, numbers and UUIDs are held
// without a heap allocation, since values are copied around in object
// caches and messages. Texts end at their first zero byte.
class Variant {
public:
    enum Type : std::uint8_t {
        typeNull = 0,
        typeInt = 1,
        typeInt64 = 2,
        typeFloat = 3,
        typeShortString = 4,
        typeLongString = 5,
        typeUuid = 6,
    };

    static constexpr std::size_t bodySize = 56;
    static constexpr std::size_t maxInlineTextLength = bodySize - 1;
    static constexpr const char* nullText = "<null>";

    Variant() noexcept { body.int64Value = 0; }
    explicit Variant(std::int32_t value) { setInt(value); }
    explicit Variant(std::int64_t value) { setInt64(value); }
    explicit Variant(float value) { setFloat(value); }
    explicit Variant(const char* text) { setString(text); }
    explicit Variant(const std::string& text) { setString(text); }
    explicit Variant(const Poco::UUID& uuid) { setUuid(uuid); }

    // Reads the message, then converts to the target type by the same rules
    // as toInt, toInt64, toFloat, toString and toUuid; any other target
    // gives null.
    Variant(const NebuProtocolMessage::Value& message, Type targetType);

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { releaseHeapText(); }

    Type getType() const { return type; }

    void setNull();
    void setInt(std::int32_t value);
    void setInt64(std::int64_t value);
    void setFloat(float value);
    void setString(const char* text);
    void setString(const std::string& text);
    void setUuid(const Poco::UUID& uuid);

    // The text of a text value, else empty.
    std::string getString() const;
    std::string toString() const;
    bool toBool() const;
    std::int32_t toInt() const;
    std::int64_t toInt64() const;
    float toFloat() const;
    Poco::UUID toUuid() const;

    // Equal only with the same type; floats compare by their bits.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

    void writeToMessage(NebuProtocolMessage::Value& message) const;
    void setFromMessage(const NebuProtocolMessage::Value& message);

private:
    static constexpr std::size_t uuidSize = 16;

    bool holdsText() const { return type == typeShortString || type == typeLongString; }
    const char* textPointer() const;
    void releaseHeapText() noexcept;

    union Body {
        std::int32_t int32Value;
        std::int64_t int64Value;
        float floatValue;
        char text[bodySize];
        char* heapText;
        unsigned char uuid[uuidSize];
    } body;
    Type type = typeNull;
};

} // namespace Pelmora
