/*
 * Provides two storage converters. The generic one passes values through unchanged in both
 * directions and ignores the descriptor. The type converter fills a table from the local
 * ParameterType order to the protocol message's Type numbering.
 */
#include "Parameter/ParameterStorageConverter.h"

#include "Parameter/ParameterDescriptor.pb.h"

namespace Pelmora {

Variant GenericParameterStorageConverter::convertToStorage(const ParameterDescriptor*, const Variant& value) const
{
    return value;
}

Variant GenericParameterStorageConverter::convertFromStorage(const ParameterDescriptor*, const Variant& stored) const
{
    return stored;
}

ParameterTypeStorageConverter::ParameterTypeStorageConverter()
{
    using Stored = NebuProtocolMessage::ParameterDescriptor;
    // Indexed by the local value, so every slot from 0 to 8 is filled, one for each of the nine
    // types.
    table[ParameterDescriptor::NumericInt] = Stored::NUMERIC_INT;
    table[ParameterDescriptor::NumericFloat] = Stored::NUMERIC_FLOAT;
    table[ParameterDescriptor::String] = Stored::STRING;
    table[ParameterDescriptor::StringList] = Stored::STRING_LIST;
    table[ParameterDescriptor::Toggle] = Stored::TOGGLE;
    table[ParameterDescriptor::DatabaseSelector] = Stored::DATABASE_SELECTOR;
    table[ParameterDescriptor::MultisampleSelector] = Stored::MULTISAMPLE_SELECTOR;
    table[ParameterDescriptor::ObjectAlias] = Stored::OBJECT_ALIAS;
    table[ParameterDescriptor::ObjectSelector] = Stored::OBJECT_SELECTOR;
}

} // namespace Pelmora
