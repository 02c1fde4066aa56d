#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <google/protobuf/repeated_field.h>

namespace NebuProtocolMessage {
class ParameterDescriptorRemapping;
}

namespace Pelmora {

class ParameterDescriptorRemapping;

// Remappings in the order added. Not guarded: fill a list before it is
// registered with a client, and keep other threads away while changing a
// registered one.
class ParameterDescriptorRemappingList {
public:
    using MessageList = google::protobuf::RepeatedPtrField<NebuProtocolMessage::ParameterDescriptorRemapping>;

    // The same remapping may be added twice; an empty pointer is ignored.
    void add(const boost::shared_ptr<ParameterDescriptorRemapping>& remapping);
    // Removes the first entry holding this very remapping.
    void remove(const boost::shared_ptr<ParameterDescriptorRemapping>& remapping);
    // The first remapping whose remap-from name equals name exactly; empty when none does.
    boost::shared_ptr<ParameterDescriptorRemapping> findRemapping(const std::string& name) const;

    // Appends one message per entry, in list order.
    void writeToMessage(MessageList* messages) const;
    // Replaces the list; messages of unknown transform types are skipped.
    void readFromMessage(const MessageList& messages);

    const std::vector<boost::shared_ptr<ParameterDescriptorRemapping>>& getRemappings() const { return remappings; }

private:
    std::vector<boost::shared_ptr<ParameterDescriptorRemapping>> remappings;
};

} // namespace Pelmora
