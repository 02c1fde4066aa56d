/*
 * Implements an integer descriptor whose text and storage forms are delegated to converter
 * objects, clipping every conversion to the range that the virtual getMinimum and getMaximum
 * report. Outgoing values are clipped before conversion and incoming ones after, so a converter
 * never receives or yields an out-of-range value here. Subclasses supply the range by overriding
 * those getters.
 */
#include "Parameter/IntParameterDescriptor.h"

#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

IntParameterDescriptor::IntParameterDescriptor(const char* name, ParameterTextConverter* textConverter,
    ParameterStorageConverter* storageConverter)
    : ParameterDescriptor(name)
{
    setConverters(textConverter, storageConverter);
}

void IntParameterDescriptor::setConverters(ParameterTextConverter* newTextConverter,
    ParameterStorageConverter* newStorageConverter)
{
    // After this call neither converter pointer is null.
    textConverter = newTextConverter != nullptr ? newTextConverter : &defaultTextConverter;
    storageConverter = newStorageConverter != nullptr ? newStorageConverter : &defaultStorageConverter;
}

void IntParameterDescriptor::clipValue(Variant& value) const
{
    // Example: range -10 to 10 turns 25 into 10; with minimum 5 and maximum 2, 0 is raised to 5
    // and then lowered to 2.
    int32_t clipped = integerReading(value);
    const int32_t minimum = getMinimum();
    const int32_t maximum = getMaximum();
    // Lowering last makes an inverted range clip to its maximum.
    if (clipped < minimum)
        clipped = minimum;
    if (clipped > maximum)
        clipped = maximum;
    value = int32Value(clipped);
}

bool IntParameterDescriptor::isValidValue(const Variant& value) const
{
    const int32_t current = integerReading(value);
    return getMinimum() <= current && current <= getMaximum();
}

Variant IntParameterDescriptor::convertTextToValue(const std::string& text) const
{
    // Out-of-range text lands on the nearer bound.
    Variant value = int32Value(textConverter->textToValue(text));
    clipValue(value);
    return value;
}

std::string IntParameterDescriptor::convertValueToText(const Variant& value) const
{
    Variant clipped = value;
    clipValue(clipped);
    return textConverter->valueToText(integerReading(clipped));
}

int32_t IntParameterDescriptor::getMaxTextLength() const
{
    return textConverter->getMaxTextLength();
}

std::string IntParameterDescriptor::getUnitText() const
{
    return textConverter->getUnitText();
}

Variant IntParameterDescriptor::convertValueToStorage(const Variant& value) const
{
    Variant clipped = value;
    clipValue(clipped);
    // The converter receives this descriptor as well as the clipped value.
    return storageConverter->convertToStorage(this, clipped);
}

Variant IntParameterDescriptor::convertValueFromStorage(const Variant& stored) const
{
    Variant value = storageConverter->convertFromStorage(this, stored);
    clipValue(value);
    return value;
}

} // namespace Pelmora
