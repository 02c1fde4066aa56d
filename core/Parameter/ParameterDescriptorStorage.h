#pragma once

#include <string>
#include <vector>

#include "Parameter/ParameterDescriptor.h"

namespace Pelmora {

// A descriptor that holds, by value, what one ParameterDescriptor message
// says: a value domain as another party describes it. What the message does
// not settle is answered as the plain base descriptor does.
class ParameterDescriptorStorage : public ParameterDescriptor {
public:
    ParameterDescriptorStorage();
    ~ParameterDescriptorStorage() override;

    // Replaces every field, whether the message carries it or not.
    virtual void setFromMessage(const NebuProtocolMessage::ParameterDescriptor& message);

    Variant getMinimumValue() const override { return minimumValue; }
    Variant getMaximumValue() const override { return maximumValue; }
    int32_t getMinimum() const override;
    int32_t getMaximum() const override;
    bool allowsUndo() const override { return allowUndoFlag; }
    ParameterType getType() const override { return parameterType; }
    bool canModulate() const override { return canModulateFlag; }
    Variant convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const Variant& value) const override;
    int32_t getMaxTextLength() const override { return maxTextLength; }
    std::string getUnitText() const override { return unitText; }
    int32_t getNumValueGroups() const override { return static_cast<int32_t>(valueGroupNames.size()); }
    const char* getValueGroupName(int32_t index) const override;

private:
    ParameterType parameterType = NumericInt;
    Variant minimumValue;
    Variant maximumValue;
    int32_t maxTextLength = 0;
    bool canModulateFlag = false;
    bool allowUndoFlag = false;
    std::string unitText;
    // The base descriptor's name points into this text.
    std::string nameText;
    std::vector<std::string> valueGroupNames;
};

} // namespace Pelmora
