/*
 * Keeps remappings in a vector and finds them by their remap-from name. readFromMessage and
 * writeToMessage convert the whole list to and from repeated protocol messages, building each
 * entry through ParameterDescriptorRemapping::createFromMessage.
 */
#include "API/Client/ParameterDescriptorRemappingList.h"

#include <algorithm>

#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/ParameterDescriptorRemapping.pb.h"

namespace Pelmora {

void ParameterDescriptorRemappingList::add(const boost::shared_ptr<ParameterDescriptorRemapping>& remapping)
{
    // Keeping empty pointers out lets findRemapping and writeToMessage dereference every entry
    // without a check.
    if (remapping)
        remappings.push_back(remapping);
}

void ParameterDescriptorRemappingList::remove(const boost::shared_ptr<ParameterDescriptorRemapping>& remapping)
{
    // Compares the shared pointers themselves, so a separate but equal remapping is not removed.
    const auto found = std::find(remappings.begin(), remappings.end(), remapping);
    if (found != remappings.end())
        remappings.erase(found);
}

boost::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemappingList::findRemapping(
    const std::string& name) const
{
    for (const auto& remapping : remappings) {
        if (remapping->getRemapFromName() == name)
            return remapping;
    }
    return {};
}

void ParameterDescriptorRemappingList::writeToMessage(MessageList* messages) const
{
    for (const auto& remapping : remappings)
        remapping->writeToMessage(messages->Add());
}

void ParameterDescriptorRemappingList::readFromMessage(const MessageList& messages)
{
    remappings.clear();
    for (const auto& message : messages) {
        auto remapping = ParameterDescriptorRemapping::createFromMessage(message);
        if (remapping)
            remappings.push_back(remapping);
    }
}

} // namespace Pelmora
