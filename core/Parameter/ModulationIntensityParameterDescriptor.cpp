/*
 * Describes how strongly modulation acts on a parent integer parameter. The range is symmetric
 * around zero and spans the parent's control range in either direction. Step size and unit text
 * come from the parent, and the name is the parent's name plus " Modulation Intensity".
 */
#include "Parameter/ModulationIntensityParameterDescriptor.h"

#include "Parameter/ValueReading.h"

namespace Pelmora {

ModulationIntensityParameterDescriptor::ModulationIntensityParameterDescriptor(IntParameterDescriptor* parent,
    ParameterTextConverter* textConverter, ParameterStorageConverter* storageConverter, int32_t tag)
    : IntParameterDescriptor("", textConverter != nullptr ? textConverter : parent->getTextConverter(),
          storageConverter != nullptr ? storageConverter : parent->getStorageConverter())
    , tag(tag)
    , parent(parent)
    , nameText(std::string(parent->getName() != nullptr ? parent->getName() : "") + " Modulation Intensity")
{
    // The base received an empty name because nameText is built after it; the base's name pointer
    // now points into nameText, which this object owns.
    setName(nameText.c_str());
    computeRange();
}

ModulationIntensityParameterDescriptor::~ModulationIntensityParameterDescriptor()
{
    // Announced here while nameText still exists.
    announceDeletion();
}

int32_t ModulationIntensityParameterDescriptor::getStepSize() const
{
    return parent->getStepSize();
}

std::string ModulationIntensityParameterDescriptor::getUnitText() const
{
    return parent->getUnitText();
}

void ModulationIntensityParameterDescriptor::refreshRange()
{
    computeRange();
    notifyListeners(&Listener::descriptorChanged);
}

void ModulationIntensityParameterDescriptor::computeRange()
{
    const int64_t controlMinimum = parent->getControlMinimum();
    const int64_t controlMaximum = parent->getControlMaximum();
    // The subtraction is done in 64 bits: control range 0 to 100 gives -100 to 100, while the full
    // 32-bit range saturates to the int32 limits.
    maximum = saturateToInt32(controlMaximum - controlMinimum);
    minimum = saturateToInt32(controlMinimum - controlMaximum);
}

} // namespace Pelmora
