/*
 * Maps an integer value, read as an index, to an entry of a caller-owned array of texts and back,
 * and reports the longest entry as the maximum text length. The base gets the range minimum to
 * count - 1 and is told not to modulate; the intensity descriptor is created here instead, so that
 * it can be switched to numeric converters rather than inheriting this list's text converter.
 */
#include "Parameter/FixedStringListParameterDescriptor.h"

#include <cstring>

#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ValueReading.h"

namespace Pelmora {

FixedStringListParameterDescriptor::FixedStringListParameterDescriptor(const char* name, const char* const* values,
    int32_t count, ParameterStorageConverter* storageConverter, bool canModulate, int32_t minimum)
    : BasicParameterDescriptor(name, minimum, count - 1, StringList, false, &defaultTextConverter, storageConverter)
    , values(values)
    , count(count)
{
    for (int32_t i = 0; i < count; ++i) {
        // A null entry counts as length 0; with count 0 the loop is skipped and longest stays 0.
        const int32_t length = values[i] != nullptr ? static_cast<int32_t>(std::strlen(values[i])) : 0;
        if (length > longest)
            longest = length;
    }

    if (!canModulate)
        return;
    // The intensity is a plain number whatever the list stores.
    createModulationIntensityDescriptor()->setConverters(&defaultTextConverter, &defaultStorageConverter);
}

Variant FixedStringListParameterDescriptor::convertTextToValue(const std::string& text) const
{
    for (int32_t i = 0; i < count; ++i) {
        // Matching is exact and the first equal entry wins.
        if (values[i] != nullptr && text == values[i])
            return int32Value(i);
    }
    // Unmatched text falls back to index 0 without clipping, whatever minimum is.
    return int32Value(0);
}

std::string FixedStringListParameterDescriptor::convertValueToText(const Variant& value) const
{
    const int32_t index = integerReading(value);
    // Out-of-range indices and null entries give empty text; unlike the base class, no clipping
    // happens first.
    if (index < 0 || index >= count || values[index] == nullptr)
        return std::string();
    return values[index];
}

} // namespace Pelmora
