#pragma once

#include "Parameter/ParameterDescriptor.h"

namespace Pelmora {

class ParameterStorageConverter;
class ParameterTextConverter;

// An integer parameter whose text and stored forms come from pluggable
// converters (not owned; a missing one selects the shared default). On its
// own it has the range 0 to 0.
class IntParameterDescriptor : public ParameterDescriptor {
public:
    explicit IntParameterDescriptor(const char* name, ParameterTextConverter* textConverter = nullptr,
        ParameterStorageConverter* storageConverter = nullptr);

    void setConverters(ParameterTextConverter* textConverter, ParameterStorageConverter* storageConverter);
    ParameterTextConverter* getTextConverter() const { return textConverter; }
    ParameterStorageConverter* getStorageConverter() const { return storageConverter; }

    void clipValue(Variant& value) const override;
    bool isValidValue(const Variant& value) const override;
    ParameterType getType() const override { return NumericInt; }
    Variant convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const Variant& value) const override;
    int32_t getMaxTextLength() const override;
    std::string getUnitText() const override;
    Variant convertValueToStorage(const Variant& value) const override;
    Variant convertValueFromStorage(const Variant& stored) const override;

private:
    ParameterTextConverter* textConverter;
    ParameterStorageConverter* storageConverter;
};

// What an object without a descriptor of its own reports: named "Dummy",
// range 0 to 0, shared default converters.
extern IntParameterDescriptor defaultValueDescriptor;

} // namespace Pelmora
