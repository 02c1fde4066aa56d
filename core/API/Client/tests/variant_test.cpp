/*
 * Tests Variant, a value that holds null, int32, int64, float, text or a UUID. Text of up to 55
 * characters is stored inline, and longer text goes to the heap. The tests cover how the text
 * storage is chosen on construction, copy, move and reassignment. They check that writing to a
 * Value protobuf and reading it back returns the same variant, including a real serialize and
 * parse. Conversions from each message case to a requested type are checked against expected
 * values, and so are truthiness and equality, which needs the same type and the same bytes.
 */
#include "API/Client/Variant.h"

#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using NebuProtocolMessage::Value;
using Pelmora::Variant;

// The same UUID appears below as a string and as its 16 network-order bytes, so all three forms
// can be compared.
const Poco::UUID someUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// Each builder sets exactly one case of the Value oneof, so setFromMessage and the converting
// constructor see one known case.
Value intMessage(std::int32_t v)
{
    Value m;
    m.set_int_value(v);
    return m;
}

Value int64Message(std::int64_t v)
{
    Value m;
    m.set_int_64_value(v);
    return m;
}

Value floatMessage(float v)
{
    Value m;
    m.set_float_value(v);
    return m;
}

Value textMessage(const std::string& v)
{
    Value m;
    m.set_string_value(v);
    return m;
}

Value uuidMessage(const std::string& bytes)
{
    Value m;
    m.set_uuid_value(bytes);
    return m;
}

// The null case is marked by setting null_value to 0; an empty Value with no case set is tested
// separately below.
Value nullMessage()
{
    Value m;
    m.set_null_value(0);
    return m;
}

TEST(VariantText, StorageFollowsTheLength)
{
    // 55 characters is the largest text kept inline and 56 the smallest sent to the heap, so these
    // two lengths sit on the boundary.
    const std::string inlineText(55, 'a');
    const std::string heapText(56, 'b');

    Variant v(inlineText.c_str());
    EXPECT_EQ(v.getType(), Variant::typeShortString);
    EXPECT_EQ(v.getString(), inlineText);

    v.setString(heapText);
    EXPECT_EQ(v.getType(), Variant::typeLongString);
    EXPECT_EQ(v.getString(), heapText);

    // Copies and reassignment choose the storage again from the length.
    Variant copy(v);
    EXPECT_EQ(copy.getType(), Variant::typeLongString);
    copy.setString(inlineText);
    EXPECT_EQ(copy.getType(), Variant::typeShortString);
    v = copy;
    EXPECT_EQ(v.getType(), Variant::typeShortString);
    EXPECT_EQ(v.getString(), inlineText);
}

TEST(VariantText, TextEndsAtItsFirstZeroByte)
{
    // The string holds seven bytes, but the variant keeps only the part before the first zero
    // byte, so it equals a plain "abc".
    Variant v(std::string("abc\0def", 7));
    EXPECT_EQ(v.getString(), "abc");
    EXPECT_EQ(v, Variant("abc"));
}

TEST(VariantText, SelfAssignmentAndOwnTextLeaveTheValue)
{
    // Runs once with inline text and once with heap text, because self-assignment must work for
    // both storage kinds.
    for (const std::string& text : { std::string("short"), std::string(80, 'x') }) {
        SCOPED_TRACE(text.size());
        Variant v(text);
        const Variant::Type typeBefore = v.getType();

        // Assigning through a reference makes the assignment operator see its own object as the
        // source.
        Variant& alias = v;
        v = alias;
        EXPECT_EQ(v.getString(), text);

        // The argument points into the variant's own storage, so setString must read it before it
        // releases or overwrites that storage.
        v.setString(v.getString());
        EXPECT_EQ(v.getString(), text);
        EXPECT_EQ(v.getType(), typeBefore);
    }
}

TEST(VariantText, MovedFromVariantIsNullAndOwnsNothing)
{
    // At 100 characters the text is on the heap, so the move must hand the buffer over and leave
    // the source as null.
    Variant source(std::string(100, 'm'));
    Variant target(std::move(source));
    EXPECT_EQ(target.getString(), std::string(100, 'm'));
    EXPECT_EQ(source.getType(), Variant::typeNull); // NOLINT(bugprone-use-after-move)

    // The target already owns heap text, so move assignment must release it before taking over the
    // moved buffer.
    Variant other(std::string(70, 'o'));
    other = std::move(target);
    EXPECT_EQ(other.getString(), std::string(100, 'm'));
}

TEST(VariantMessage, ReadsEveryCase)
{
    Variant v;

    // Each call replaces both the type and the value left by the previous case.
    v.setFromMessage(intMessage(-7));
    EXPECT_EQ(v, Variant(std::int32_t(-7)));

    v.setFromMessage(int64Message(1LL << 40));
    EXPECT_EQ(v, Variant(std::int64_t(1LL << 40)));

    v.setFromMessage(floatMessage(2.5f));
    EXPECT_EQ(v, Variant(2.5f));

    v.setFromMessage(textMessage(std::string(60, 't')));
    EXPECT_EQ(v.getType(), Variant::typeLongString);
    EXPECT_EQ(v.getString(), std::string(60, 't'));

    // copyTo writes the UUID's 16 bytes in network order into the prepared buffer.
    std::string bytes(16, '\0');
    someUuid.copyTo(&bytes[0]);
    v.setFromMessage(uuidMessage(bytes));
    EXPECT_EQ(v.getType(), Variant::typeUuid);
    EXPECT_EQ(v.toUuid(), someUuid);

    v.setFromMessage(nullMessage());
    EXPECT_EQ(v.getType(), Variant::typeNull);

    // A Value with no case set also reads as null and discards the int stored just before.
    v.setInt(3);
    v.setFromMessage(Value());
    EXPECT_EQ(v.getType(), Variant::typeNull);
}

TEST(VariantMessage, UuidOfTheWrongLengthIsTheNullUuid)
{
    // A UUID field of the wrong length still gives type typeUuid, but holds the null UUID instead
    // of failing.
    for (std::size_t length : { 0, 15, 17 }) {
        Variant v;
        v.setFromMessage(uuidMessage(std::string(length, '\x5a')));
        EXPECT_EQ(v.getType(), Variant::typeUuid) << length;
        EXPECT_TRUE(v.toUuid().isNull()) << length;
    }
}

TEST(VariantMessage, WriteThenReadGivesTheSameVariant)
{
    // Edge values for each type: the int32 minimum, the int64 maximum, negative zero, empty text
    // and 300-character heap text.
    const Variant values[] = {
        Variant(),
        Variant(std::int32_t(std::numeric_limits<std::int32_t>::min())),
        Variant(std::int64_t(std::numeric_limits<std::int64_t>::max())),
        Variant(-0.0f),
        Variant(""),
        Variant(std::string(300, 'z')),
        Variant(someUuid),
    };
    for (const Variant& original : values) {
        SCOPED_TRACE(original.toString());
        Value message;
        original.writeToMessage(message);

        // Through the real encoding, not just the message object.
        Value decoded;
        // Serializing and parsing back catches cases that only go wrong in the encoded bytes, such
        // as defaults that are left out.
        ASSERT_TRUE(decoded.ParseFromString(message.SerializeAsString()));
        Variant read;
        read.setFromMessage(decoded);
        EXPECT_EQ(read, original);
    }
}

TEST(VariantMessage, NullIsWrittenAsNullValueZero)
{
    Value message;
    // Setting an int first shows that writing a null variant replaces the existing oneof case
    // rather than leaving it.
    message.set_int_value(9);
    Variant().writeToMessage(message);
    EXPECT_EQ(message.value_type_case(), Value::kNullValue);
    EXPECT_EQ(message.null_value(), 0);
}

TEST(VariantConversion, ToInt32)
{
    struct Case {
        const char* what;
        Value message;
        std::int32_t expected;
    };
    // Text drops commas before parsing, and text out of the 32-bit range gives 0 rather than a
    // clamped value. Floats are cut toward zero and clamped at the limits, and NaN gives 0. An
    // int64 keeps its low 32 bits: 4294967297 is 2^32 + 1, so it becomes 1.
    const Case cases[] = {
        { "thousands separator", textMessage("1,234"), 1234 },
        { "negative text", textMessage("-42"), -42 },
        { "letters", textMessage("abc"), 0 },
        { "empty text", textMessage(""), 0 },
        { "text beyond 32 bits", textMessage("4294967297"), 0 },
        { "float toward zero", floatMessage(-2.7f), -2 },
        { "float above range saturates", floatMessage(1e20f), std::numeric_limits<std::int32_t>::max() },
        { "float below range saturates", floatMessage(-1e20f), std::numeric_limits<std::int32_t>::min() },
        { "NaN", floatMessage(std::nanf("")), 0 },
        { "64-bit low half", int64Message(4294967297LL), 1 },
        { "64-bit negative", int64Message(-1), -1 },
        { "null", nullMessage(), 0 },
        { "uuid", uuidMessage(std::string(16, '\x11')), 0 },
    };
    for (const Case& c : cases) {
        const Variant converted(c.message, Variant::typeInt);
        EXPECT_EQ(converted.getType(), Variant::typeInt) << c.what;
        EXPECT_EQ(converted.toInt(), c.expected) << c.what;
    }
}

TEST(VariantConversion, ToInt64AndFloat)
{
    // The 64-bit maximum parses from text with commas, -1e30 clamps to the int64 minimum, and
    // 123456.9 is cut to 123456.
    EXPECT_EQ(Variant(intMessage(-5), Variant::typeInt64).toInt64(), -5);
    EXPECT_EQ(Variant(textMessage("9,223,372,036,854,775,807"), Variant::typeInt64).toInt64(),
        std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Variant(floatMessage(-1e30f), Variant::typeInt64).toInt64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Variant(floatMessage(123456.9f), Variant::typeInt64).toInt64(), 123456);

    // Commas are dropped here too, so "1,000.5" reads as 1000.5. Text that does not parse becomes
    // 0.0.
    const Variant fromText(textMessage("1,000.5"), Variant::typeFloat);
    EXPECT_EQ(fromText.getType(), Variant::typeFloat);
    EXPECT_EQ(fromText.toFloat(), 1000.5f);
    EXPECT_EQ(Variant(textMessage("x"), Variant::typeFloat).toFloat(), 0.0f);
    EXPECT_EQ(Variant(intMessage(7), Variant::typeFloat).toFloat(), 7.0f);
    // 2^40 is a power of two, so a float holds it exactly and the comparison can be exact.
    EXPECT_EQ(Variant(int64Message(1LL << 40), Variant::typeFloat).toFloat(), 1099511627776.0f);
    EXPECT_EQ(Variant(nullMessage(), Variant::typeFloat).toFloat(), 0.0f);
}

TEST(VariantConversion, ToText)
{
    struct Case {
        const char* what;
        Value message;
        std::string expected;
    };
    // Null and an empty Value both print as "<null>". A float prints with six decimals and is cut
    // to 31 characters. A UUID prints in canonical lower-case form.
    const Case cases[] = {
        { "null", nullMessage(), "<null>" },
        { "nothing set", Value(), "<null>" },
        { "int", intMessage(-5), "-5" },
        { "int64", int64Message(-9000000000LL), "-9000000000" },
        { "float", floatMessage(1.5f), "1.500000" },
        { "float cut to 31 characters", floatMessage(1e38f), std::to_string(double(1e38f)).substr(0, 31) },
        { "uuid", uuidMessage(std::string("\x6b\xa7\xb8\x10\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16)),
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8" },
    };
    for (const Case& c : cases) {
        const Variant converted(c.message, Variant::typeShortString);
        EXPECT_EQ(converted.getType(), Variant::typeShortString) << c.what;
        EXPECT_EQ(converted.getString(), c.expected) << c.what;
    }

    // The requested storage does not matter; the length decides.
    const Variant longText(textMessage(std::string(56, 'q')), Variant::typeShortString);
    EXPECT_EQ(longText.getType(), Variant::typeLongString);
    const Variant shortText(intMessage(1), Variant::typeLongString);
    EXPECT_EQ(shortText.getType(), Variant::typeShortString);
}

TEST(VariantConversion, ToUuidAndNull)
{
    // Text is parsed as a UUID string. Text that does not parse, and non-text sources, give the
    // null UUID with type typeUuid.
    EXPECT_EQ(Variant(textMessage("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), Variant::typeUuid).toUuid(), someUuid);

    const Variant notAUuid(textMessage("not a uuid"), Variant::typeUuid);
    EXPECT_EQ(notAUuid.getType(), Variant::typeUuid);
    EXPECT_TRUE(notAUuid.toUuid().isNull());
    EXPECT_TRUE(Variant(intMessage(7), Variant::typeUuid).toUuid().isNull());

    EXPECT_EQ(Variant(intMessage(7), Variant::typeNull).getType(), Variant::typeNull);
    // A requested type outside the enumeration gives a null variant, the same as asking for
    // typeNull.
    EXPECT_EQ(Variant(intMessage(7), static_cast<Variant::Type>(9)).getType(), Variant::typeNull);
}

TEST(VariantConversion, ToBool)
{
    struct Case {
        const char* what;
        Variant value;
        bool expected;
    };
    // Numbers are true when non-zero, so negative zero is false and NaN is true. Text is true when
    // non-empty, so "0" is true. A UUID is true unless it is the null UUID.
    const Case cases[] = {
        { "null", Variant(), false },
        { "int 0", Variant(std::int32_t(0)), false },
        { "int64 1", Variant(std::int64_t(1)), true },
        { "float 0.0", Variant(0.0f), false },
        { "float -0.0", Variant(-0.0f), false },
        { "NaN", Variant(std::nanf("")), true },
        { "text 0", Variant("0"), true },
        { "empty text", Variant(""), false },
        { "null uuid", Variant(Poco::UUID::null()), false },
        { "uuid", Variant(someUuid), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toBool(), c.expected) << c.what;
}

TEST(VariantComparison, SameTypeAndSameBytes)
{
    // Equal means the same type and the same bytes, so 0.0 and -0.0 differ, two NaNs are equal,
    // and int32 5 differs from int64 5.
    EXPECT_NE(Variant(), Variant(std::int32_t(0)));
    EXPECT_NE(Variant(std::int32_t(5)), Variant(std::int64_t(5)));
    EXPECT_NE(Variant(0.0f), Variant(-0.0f));
    EXPECT_EQ(Variant(std::nanf("")), Variant(std::nanf("")));
    EXPECT_NE(Variant(""), Variant());
    EXPECT_EQ(Variant(), Variant());
    EXPECT_EQ(Variant(someUuid), Variant(someUuid));
    EXPECT_NE(Variant(someUuid), Variant(Poco::UUID::null()));

    // Equal texts are equal whatever their history.
    Variant reused(std::string(90, 'r'));
    // The variant held heap text before, yet after setString with short text it must equal a
    // variant built directly from that text.
    reused.setString("same");
    EXPECT_EQ(reused, Variant("same"));
}

TEST(VariantComparison, HeapTextsOfDifferentLengthsDiffer)
{
    // A longer text compared with a shorter one must stop at the shorter
    // one's end; under the address sanitizer an over-read shows up here.
    const std::string shorter(56, 'k');
    const std::string longer = shorter + std::string(200, 'k');
    const Variant a(shorter);
    const Variant b(longer);
    EXPECT_NE(b, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, Variant(longer));
}

} // namespace
