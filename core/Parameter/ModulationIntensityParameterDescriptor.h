#pragma once

#include <string>

#include "Parameter/IntParameterDescriptor.h"

namespace Pelmora {

// How strongly something modulates a parent parameter: the range reaches
// the parent's whole control range in either direction.
class ModulationIntensityParameterDescriptor : public IntParameterDescriptor {
public:
    // A converter that is not given is taken from the parent. The parent is
    // not owned and must outlive this descriptor.
    ModulationIntensityParameterDescriptor(IntParameterDescriptor* parent,
        ParameterTextConverter* textConverter = nullptr, ParameterStorageConverter* storageConverter = nullptr,
        int32_t tag = 0);
    ~ModulationIntensityParameterDescriptor() override;

    int32_t getMinimum() const override { return minimum; }
    int32_t getMaximum() const override { return maximum; }
    int32_t getStepSize() const override;
    std::string getUnitText() const override;
    int32_t getTag() const { return tag; }
    IntParameterDescriptor* getParent() const { return parent; }

    // This descriptor does not listen to its parent: whoever changes the
    // parent's control range calls this.
    void refreshRange();

private:
    void computeRange();

    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t tag;
    IntParameterDescriptor* parent;
    std::string nameText;
};

} // namespace Pelmora
