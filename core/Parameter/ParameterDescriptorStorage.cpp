/*
 * Holds a descriptor received as a protocol message, copying each field into members so that later
 * reads need no message. The base's name pointer always points into the owned nameText and is
 * reset after each assignment, since replacing the string may move its buffer. Text conversion is
 * not supported: any text maps to 0 and any value to empty text.
 */
#include "Parameter/ParameterDescriptorStorage.h"

#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

ParameterDescriptorStorage::ParameterDescriptorStorage()
    : ParameterDescriptor("")
{
    // nameText is still empty here, so the name stays empty until a message arrives.
    setName(nameText.c_str());
}

ParameterDescriptorStorage::~ParameterDescriptorStorage()
{
    // Announced while nameText is alive, so listeners still see a valid name.
    announceDeletion();
}

void ParameterDescriptorStorage::setFromMessage(const NebuProtocolMessage::ParameterDescriptor& message)
{
    nameText = message.name();
    // Must follow the assignment, which may have moved the text.
    setName(nameText.c_str());

    // An absent field reads as the empty default Value, which is null.
    minimumValue.setFromMessage(message.min_value());
    maximumValue.setFromMessage(message.max_value());

    canModulateFlag = message.can_modulate();
    allowUndoFlag = message.allow_undo();
    unitText = message.unit_text();

    const Variant localType = parameterTypeStorageConverter.convertFromStorage(this, int32Value(message.type()));
    // Maps the message's type number back to the local enumeration.
    parameterType = static_cast<ParameterType>(integerReading(localType));

    maxTextLength = message.max_text_length();
    valueGroupNames.assign(message.value_group_name().begin(), message.value_group_name().end());
}

int32_t ParameterDescriptorStorage::getMinimum() const
{
    return integerReading(minimumValue);
}

int32_t ParameterDescriptorStorage::getMaximum() const
{
    return integerReading(maximumValue);
}

Variant ParameterDescriptorStorage::convertTextToValue(const std::string&) const
{
    return int32Value(0);
}

std::string ParameterDescriptorStorage::convertValueToText(const Variant&) const
{
    return std::string();
}

const char* ParameterDescriptorStorage::getValueGroupName(int32_t index) const
{
    // Out-of-range indices give empty text.
    if (index < 0 || index >= getNumValueGroups())
        return "";
    return valueGroupNames[static_cast<size_t>(index)].c_str();
}

} // namespace Pelmora
