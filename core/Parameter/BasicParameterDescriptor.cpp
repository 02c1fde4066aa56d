/*
 * Holds a fixed integer range and type for one parameter and, when modulation is requested, builds
 * and owns an intensity descriptor whose parent is this one; canModulate just reports whether that
 * child exists.
 */
#include "Parameter/BasicParameterDescriptor.h"

#include "Parameter/ModulationIntensityParameterDescriptor.h"

namespace Pelmora {

BasicParameterDescriptor::BasicParameterDescriptor(const char* name, int32_t minimum, int32_t maximum,
    ParameterType type, bool canModulate, ParameterTextConverter* textConverter,
    ParameterStorageConverter* storageConverter)
    : IntParameterDescriptor(name, textConverter, storageConverter)
    , minimum(minimum)
    , maximum(maximum)
    , type(type)
{
    if (canModulate)
        createModulationIntensityDescriptor();
}

BasicParameterDescriptor::~BasicParameterDescriptor()
{
    // Resetting in the body destroys the child, which announces its own deletion, before the base
    // destructor announces this one.
    modulationIntensity.reset();
}

ParameterDescriptor* BasicParameterDescriptor::getModulationIntensityDescriptor() const
{
    return modulationIntensity.get();
}

ModulationIntensityParameterDescriptor* BasicParameterDescriptor::createModulationIntensityDescriptor()
{
    // Replaces any earlier child, which copies this descriptor's converters only at construction.
    modulationIntensity = std::make_unique<ModulationIntensityParameterDescriptor>(this);
    return modulationIntensity.get();
}

} // namespace Pelmora
