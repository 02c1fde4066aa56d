#pragma once

#include <cstdint>
#include <string>

namespace Pelmora {

// Turns an integer parameter value into the text a user sees and back.
// Converters hold no state; descriptors point at shared instances and never
// delete them.
class ParameterTextConverter {
public:
    virtual ~ParameterTextConverter() = default;

    virtual std::string valueToText(int32_t value) const = 0;
    virtual int32_t textToValue(const std::string& text) const = 0;
    // 0 means that no limit is stated.
    virtual int32_t getMaxTextLength() const { return 0; }
    virtual std::string getUnitText() const { return std::string(); }
};

// Plain decimal text; with ShowPlusSign 1, positive values get a leading "+".
template <int ShowPlusSign>
class IntegerNumberParameterTextConverter : public ParameterTextConverter {
public:
    std::string valueToText(int32_t value) const override;
    int32_t textToValue(const std::string& text) const override;
};

extern template class IntegerNumberParameterTextConverter<0>;
extern template class IntegerNumberParameterTextConverter<1>;

extern IntegerNumberParameterTextConverter<0> defaultTextConverter;
extern IntegerNumberParameterTextConverter<1> signedTextConverter;

} // namespace Pelmora
