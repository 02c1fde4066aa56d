#pragma once

#include <string>
#include <vector>

#include "Parameter/ParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"

namespace Pelmora {
namespace testing {

// A plain base descriptor with a settable range, step size, taper and value
// groups: it does not clip, so what the base computes shows unaltered.
class RangeDescriptor : public ParameterDescriptor {
public:
    RangeDescriptor(int32_t minimum, int32_t maximum)
        : ParameterDescriptor("Range")
        , minimum(minimum)
        , maximum(maximum)
    {
    }

    int32_t getMinimum() const override { return minimum; }
    int32_t getMaximum() const override { return maximum; }
    int32_t getStepSize() const override { return stepSize; }
    ParameterType getType() const override { return NumericInt; }
    ParameterControlTaper* getControlTaper() const override { return taper; }
    Variant convertTextToValue(const std::string&) const override { return Variant(); }
    std::string convertValueToText(const Variant&) const override { return std::string(); }
    int32_t getMaxTextLength() const override { return 0; }
    std::string getUnitText() const override { return std::string(); }
    int32_t getNumValueGroups() const override { return static_cast<int32_t>(groups.size()); }
    const char* getValueGroupName(int32_t index) const override { return groups.at(index).c_str(); }

    int32_t minimum;
    int32_t maximum;
    int32_t stepSize = 1;
    ParameterControlTaper* taper = nullptr;
    std::vector<std::string> groups;
};

// A converter with a unit and a length limit, to see them delegated.
class UnitTextConverter : public IntegerNumberParameterTextConverter<0> {
public:
    int32_t getMaxTextLength() const override { return 5; }
    std::string getUnitText() const override { return "Hz"; }
};

} // namespace testing
} // namespace Pelmora
