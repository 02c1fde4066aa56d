/*
 * Tests the two storage converters. The type-table converter renumbers local type indices for
 * storage and back, and stores or reads anything outside its table, or anything that is not a
 * 32-bit integer, as index 0. The default converter passes every kind of value through unchanged
 * in both directions.
 */
#include <gtest/gtest.h>

#include "Parameter/ParameterStorageConverter.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using testing::int64Value;
using testing::textValue;
using testing::uuidValue;

TEST(StorageConversion, TypeTableInBothDirections)
{
    // This is indexed by local value. Locals 0 to 5 keep their number, while 6, 7 and 8 are stored
    // as 8, 6 and 7, so local 6 goes out as 8 and stored 8 reads back as 6.
    const int32_t storedForLocal[] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
    for (int32_t local = 0; local < 9; ++local) {
        const Variant stored = parameterTypeStorageConverter.convertToStorage(nullptr, int32Value(local));
        EXPECT_EQ(stored, int32Value(storedForLocal[local])) << local;
        EXPECT_EQ(parameterTypeStorageConverter.convertFromStorage(nullptr, stored), int32Value(local)) << local;
    }
}

TEST(StorageConversion, TypeTableFallsBackToTheDefaultIndex)
{
    const Variant toStorage[] = {
        floatValue(6.0f), textValue("6"), Variant(), int64Value(6),
        // Outside the table: stored as the default entry instead of reading
        // past the table.
        int32Value(9), int32Value(-1), int32Value(2147483647), int32Value(-2147483647 - 1),
    };
    for (const Variant& value : toStorage)
        EXPECT_EQ(parameterTypeStorageConverter.convertToStorage(nullptr, value), int32Value(0)) << value.toString();

    // Stored values read back as 0 when they lie outside the table, such as 9 or 12, and when they
    // are not an int32, even if the number would be a valid stored index like 8.
    const Variant fromStorage[] = {int32Value(9), int32Value(-1), int32Value(12), textValue("8"), Variant(),
        int64Value(8), floatValue(8.0f)};
    for (const Variant& stored : fromStorage)
        EXPECT_EQ(parameterTypeStorageConverter.convertFromStorage(nullptr, stored), int32Value(0)) << stored.toString();
}

TEST(StorageConversion, GenericConverterCopiesEveryKind)
{
    const Variant values[] = {Variant(), int32Value(-3), int64Value(1LL << 40), floatValue(2.5f), textValue("text"),
        textValue(std::string(80, 'x')), uuidValue()};
    for (const Variant& value : values) {
        EXPECT_EQ(defaultStorageConverter.convertToStorage(nullptr, value), value) << value.toString();
        EXPECT_EQ(defaultStorageConverter.convertFromStorage(nullptr, value), value) << value.toString();
    }
}

} // namespace
} // namespace Pelmora
