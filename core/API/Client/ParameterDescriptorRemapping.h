#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "API/Client/Variant.h"
#include "Parameter/ParameterDescriptorStorage.h"

namespace NebuProtocolMessage {
class ParameterDescriptorRemapping;
}

namespace Pelmora {

class ParameterTextConverter;

// Presents an instrument parameter in a domain of the client's own, keyed by
// the name of the instrument descriptor it remaps from. Mapping takes an
// instrument value into the target domain; unmapping takes it back.
class ParameterDescriptorRemapping {
public:
    virtual ~ParameterDescriptorRemapping() = default;

    ParameterDescriptorRemapping(const ParameterDescriptorRemapping&) = delete;
    ParameterDescriptorRemapping& operator=(const ParameterDescriptorRemapping&) = delete;

    // An empty pointer for a transform type the client does not know.
    static boost::shared_ptr<ParameterDescriptorRemapping> createFromMessage(
        const NebuProtocolMessage::ParameterDescriptorRemapping& message);

    void setFromMessage(const NebuProtocolMessage::ParameterDescriptorRemapping& message);
    void writeToMessage(NebuProtocolMessage::ParameterDescriptorRemapping* message) const;

    // source describes the instrument's domain and must not be null.
    virtual Variant mapValue(const ParameterDescriptor* source, const Variant& value) const = 0;
    virtual Variant unmapValue(const ParameterDescriptor* source, const Variant& value) const = 0;
    virtual void writeTransformToMessage(NebuProtocolMessage::ParameterDescriptorRemapping*) const {}
    virtual void readTransformFromMessage(const NebuProtocolMessage::ParameterDescriptorRemapping&) {}
    virtual int32_t getTransformType() const = 0;

    const std::string& getRemapFromName() const { return remapFromName; }
    const ParameterDescriptorStorage& getTargetDescriptor() const { return targetDescriptor; }
    // None for text targets (String and StringList).
    ParameterTextConverter* getTextConverter() const { return textConverter; }

protected:
    ParameterDescriptorRemapping() = default;

private:
    std::string remapFromName;
    ParameterDescriptorStorage targetDescriptor;
    ParameterTextConverter* textConverter = nullptr;
};

// Scales between the two ranges. The result is not clipped to either.
class ParameterDescriptorLinearRemapping : public ParameterDescriptorRemapping {
public:
    Variant mapValue(const ParameterDescriptor* source, const Variant& value) const override;
    Variant unmapValue(const ParameterDescriptor* source, const Variant& value) const override;
    int32_t getTransformType() const override;

    Variant remapLinear(const ParameterDescriptor* source, const Variant& value, bool toTarget) const;
};

// A table of target values (keys) paired with instrument values. Keys with
// the same integer reading are one entry.
class ParameterDescriptorTableRemapping : public ParameterDescriptorRemapping {
public:
    struct Entry {
        Variant from;
        Variant to;
    };

    Variant mapValue(const ParameterDescriptor* source, const Variant& value) const override;
    Variant unmapValue(const ParameterDescriptor* source, const Variant& value) const override;
    void writeTransformToMessage(NebuProtocolMessage::ParameterDescriptorRemapping* message) const override;
    void readTransformFromMessage(const NebuProtocolMessage::ParameterDescriptorRemapping& message) override;
    int32_t getTransformType() const override;

    const std::map<int32_t, Entry>& getTable() const { return table; }

private:
    // Keyed by the integer reading of each entry's from value.
    std::map<int32_t, Entry> table;
};

} // namespace Pelmora
