#pragma once

#include <cstdint>

#include "API/Client/Variant.h"
#include "Parameter/ParameterDescriptor.h"
#include "Parameter/ValueReading.h"

namespace NebuProtocolMessage {
enum ParameterDescriptor_Type : int;
}

namespace Pelmora {

// Translates between a parameter's value and the form in which it is
// stored. The descriptor is passed as context only. Converters are stateless
// shared instances that descriptors point at and never delete.
class ParameterStorageConverter {
public:
    virtual ~ParameterStorageConverter() = default;

    virtual Variant convertToStorage(const ParameterDescriptor* descriptor, const Variant& value) const = 0;
    virtual Variant convertFromStorage(const ParameterDescriptor* descriptor, const Variant& stored) const = 0;
};

// Stores every value as it is.
class GenericParameterStorageConverter : public ParameterStorageConverter {
public:
    Variant convertToStorage(const ParameterDescriptor* descriptor, const Variant& value) const override;
    Variant convertFromStorage(const ParameterDescriptor* descriptor, const Variant& stored) const override;
};

// Maps a local enumeration (the index into the table) to a stored one.
template <typename StoredEnum, typename LocalEnum, int TableSize, int DefaultIndex>
class TableMappingStorageConverter : public ParameterStorageConverter {
    static_assert(DefaultIndex >= 0 && DefaultIndex < TableSize, "the default index must lie in the table");

public:
    // Values that are not 32-bit integers, or that lie outside the table,
    // are stored as the default index's entry.
    Variant convertToStorage(const ParameterDescriptor*, const Variant& value) const override
    {
        return int32Value(table[tableIndex(value)]);
    }

    // The first index holding the stored value; the default index when none does.
    Variant convertFromStorage(const ParameterDescriptor*, const Variant& stored) const override
    {
        const int32_t storedValue = integerReading(stored);
        for (int i = 0; i < TableSize; ++i) {
            if (table[i] == storedValue)
                return int32Value(i);
        }
        return int32Value(DefaultIndex);
    }

    static int tableIndex(const Variant& value)
    {
        if (!holdsInt32(value))
            return DefaultIndex;
        const int32_t index = integerReading(value);
        if (index < 0 || index >= TableSize)
            return DefaultIndex;
        return index;
    }

protected:
    int32_t table[TableSize] = {};
};

// The local ParameterType and the message's Type list the same kinds in
// different orders.
class ParameterTypeStorageConverter
    : public TableMappingStorageConverter<NebuProtocolMessage::ParameterDescriptor_Type,
          ParameterDescriptor::ParameterType, ParameterDescriptor::numParameterTypes, 0> {
public:
    ParameterTypeStorageConverter();
};

extern GenericParameterStorageConverter defaultStorageConverter;
extern ParameterTypeStorageConverter parameterTypeStorageConverter;

} // namespace Pelmora
