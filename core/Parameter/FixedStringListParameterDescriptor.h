#pragma once

#include "Parameter/BasicParameterDescriptor.h"

namespace Pelmora {

// A choice among a fixed list of texts; the value is the index.
class FixedStringListParameterDescriptor : public BasicParameterDescriptor {
public:
    // The entries are not owned and must outlive the descriptor. The range
    // runs from minimum to count - 1.
    FixedStringListParameterDescriptor(const char* name, const char* const* values, int32_t count,
        ParameterStorageConverter* storageConverter = nullptr, bool canModulate = false, int32_t minimum = 0);

    Variant convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const Variant& value) const override;
    int32_t getMaxTextLength() const override { return longest; }

    int32_t getNumValues() const { return count; }

private:
    const char* const* values;
    int32_t count;
    int32_t longest = 0;
};

} // namespace Pelmora
