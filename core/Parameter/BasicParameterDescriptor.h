#pragma once

#include <memory>

#include "Parameter/IntParameterDescriptor.h"

namespace Pelmora {

class ModulationIntensityParameterDescriptor;

// An integer parameter with its own range and type, optionally owning the
// descriptor of its modulation intensity.
class BasicParameterDescriptor : public IntParameterDescriptor {
public:
    // With canModulate, a modulation-intensity descriptor (tag 0) is made on
    // this descriptor and shares its converters.
    BasicParameterDescriptor(const char* name, int32_t minimum, int32_t maximum, ParameterType type = NumericInt,
        bool canModulate = false, ParameterTextConverter* textConverter = nullptr,
        ParameterStorageConverter* storageConverter = nullptr);
    ~BasicParameterDescriptor() override;

    int32_t getMinimum() const override { return minimum; }
    int32_t getMaximum() const override { return maximum; }
    ParameterType getType() const override { return type; }
    bool canModulate() const override { return modulationIntensity != nullptr; }
    ParameterDescriptor* getModulationIntensityDescriptor() const override;

protected:
    ModulationIntensityParameterDescriptor* createModulationIntensityDescriptor();

private:
    int32_t minimum;
    int32_t maximum;
    // Deleted before this descriptor tells its own listeners that it goes.
    std::unique_ptr<ModulationIntensityParameterDescriptor> modulationIntensity;
    ParameterType type;
};

} // namespace Pelmora
