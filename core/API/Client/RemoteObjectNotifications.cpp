// How a remote object follows the instrument's publications about it: each
// change goes into the cache, then the listeners hear of it, on the client
// thread and with none of the object's locks held.
#include "API/Client/RemoteObject.h"

#include "API/Client/RemoteObjectCall.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/UuidHelpers.h"
#include "API/Message/ServerMessages.pb.h"

#include <algorithm>

namespace Pelmora {

using NebuProtocolMessage::ServerPublishMessage;

namespace {

bool isPermutationOf(const std::vector<int>& order, std::size_t count)
{
    if (order.size() != count)
        return false;
    std::vector<bool> named(count, false);
    for (int position : order) {
        if (position < 0 || static_cast<std::size_t>(position) >= count || named[static_cast<std::size_t>(position)])
            return false;
        named[static_cast<std::size_t>(position)] = true;
    }
    return true;
}

} // namespace

void RemoteObject::handleServerMessage(const ServerPublishMessage& message)
{
    // Another thread may release the last outside reference meanwhile; this
    // one keeps the proxy until the handling is done.
    boost::intrusive_ptr<RemoteObject> self(this);

    switch (message.server_message_type_case()) {
    case ServerPublishMessage::kObjectDeleted:
        unregisterFromClient();
        invalidate();
        notifyDeleted();
        break;
    case ServerPublishMessage::kObjectEnablementChanged:
        setEnabled(message.object_enablement_changed().enabled());
        notifyEnablementChanged();
        break;
    case ServerPublishMessage::kObjectRenamed:
        rename(message.object_renamed().name());
        break;
    case ServerPublishMessage::kObjectValueChanged:
        valueChanged(message);
        break;
    case ServerPublishMessage::kObjectValueDescriptorReassigned:
        valueDescriptorReassigned(message.object_value_descriptor_reassigned().value_descriptor_id());
        break;
    case ServerPublishMessage::kObjectInfoChanged: {
        auto info = std::make_shared<const NebuProtocolMessage::ObjectInfo>(message.object_info_changed().info());
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            objectInfo = std::move(info);
        }
        notifyInfoChanged();
        break;
    }
    case ServerPublishMessage::kObjectDatabaseIdChanged: {
        const auto& ids = message.object_database_id_changed();
        Poco::UUID copiedFrom;
        uuidFromBytes(ids.copied_from_uuid(), copiedFrom);
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            auto info = objectInfo ? std::make_shared<NebuProtocolMessage::ObjectInfo>(*objectInfo)
                                   : std::make_shared<NebuProtocolMessage::ObjectInfo>();
            info->set_uuid(ids.uuid());
            objectInfo = std::move(info);
            databaseRowId = ids.row_id();
            copiedFromDatabaseUuid = copiedFrom;
            copiedFromDatabaseRowId = ids.copied_from_row_id();
        }
        notifyDatabaseIdChanged();
        break;
    }
    case ServerPublishMessage::kObjectChildChanged:
        childChanged(message.object_child_changed().child_index(),
                     ObjectId(message.object_child_changed().new_child_object_id()));
        break;
    case ServerPublishMessage::kObjectChildAdded: {
        const auto& added = message.object_child_added();
        const int before = getNumChildren();
        insertChildIds(added.start_index(), added.child_object_id().data(), added.child_object_id_size());
        // Listeners hear where the slots went: a start outside the children
        // appends them.
        const int start = added.start_index() < 0 || added.start_index() > before ? before : added.start_index();
        notifyChildrenAdded(start, added.child_object_id_size());
        break;
    }
    case ServerPublishMessage::kObjectChildDeleted:
        removeChildren(message.object_child_deleted().start_index(), message.object_child_deleted().num_objects(), 0);
        break;
    case ServerPublishMessage::kObjectChildRearranged: {
        const auto& index = message.object_child_rearranged().index();
        childrenRearranged(std::vector<int>(index.begin(), index.end()));
        break;
    }
    default:
        break;
    }
}

void RemoteObject::valueChanged(const ServerPublishMessage& message)
{
    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = valueDescriptor;
    }
    if (!descriptor)
        return;
    const auto& notice = message.object_value_changed();
    Variant wireValue;
    wireValue.setFromMessage(notice.value());
    const Variant newValue = descriptor->mapValue(wireValue);
    notifyValueAboutToChange(newValue);
    {
        // The value with the instrument's own text of it. The instrument
        // takes requests in order and publishes each value it takes: this
        // answers the oldest request still waiting.
        std::lock_guard<std::mutex> lock(valueMutex);
        value = newValue;
        valueText = notice.value_as_text();
        valueTextOf = newValue;
        valueTextStale = false;
        ++valueTextVersion;
        if (!valueRequests.empty())
            valueRequests.erase(valueRequests.begin());
    }
    notifyValueChanged(2);
}

void RemoteObject::valueDescriptorReassigned(std::int64_t descriptorId)
{
    {
        std::lock_guard<std::mutex> lock(valueMutex);
        valueTextStale = true;
        ++valueTextVersion;
    }
    // Obtained without a lock: a new descriptor asks the instrument.
    boost::shared_ptr<RemoteParameterDescriptor> fresh = RemoteParameterDescriptor::getOrCreate(client, descriptorId);
    boost::shared_ptr<RemoteParameterDescriptor> previous;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        previous = valueDescriptor;
        valueDescriptor = fresh;
    }
    if (previous != fresh) {
        if (previous)
            previous->removeListener(this);
        if (fresh)
            fresh->addListener(this);
    }
    // Told with no lock held, so that a listener may use any object.
    notifyValueDescriptorReassigned();
}

void RemoteObject::childChanged(std::int32_t childIndex, const ObjectId& newChildId)
{
    {
        // A position the object does not have names nothing to change.
        std::lock_guard<std::mutex> lock(childrenMutex);
        if (childIndex < 0 || static_cast<std::size_t>(childIndex) >= children.size())
            return;
    }
    Client* owner = sessionClient();
    if (owner == nullptr)
        return;
    boost::intrusive_ptr<RemoteObject> fetched = owner->findOrMakeObject(newChildId);
    if (!fetched)
        return;

    boost::intrusive_ptr<RemoteObject> previous;
    boost::intrusive_ptr<RemoteObject> changedInPlace;
    std::vector<boost::intrusive_ptr<RemoteObject>> released;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        if (static_cast<std::size_t>(childIndex) >= children.size())
            return;
        ChildSlot& slot = children[static_cast<std::size_t>(childIndex)];
        if (slot.id == newChildId) {
            if (slot.child)
                changedInPlace = slot.child;
            else if (!isSelfOrAncestor(fetched.get()))
                changedInPlace = fetched;
        } else {
            previous = std::move(slot.child);
            if (previous)
                releaseChild(*previous);
            slot.id = newChildId;
            // The object itself or an ancestor stays out of the slot (see
            // getChild).
            if (!isSelfOrAncestor(fetched.get())) {
                adoptChild(*fetched, released);
                slot.child = fetched;
            }
        }
    }
    if (changedInPlace) {
        // The same object changed in place: its children go and its digest
        // is read anew.
        changedInPlace->removeChildren(0, changedInPlace->getNumChildren(), 0);
        changedInPlace->fetchDigest(changedInPlace->ownPath());
        notifyChildChanged(childIndex, changedInPlace.get());
        return;
    }
    notifyChildChanged(childIndex, previous.get());
}

void RemoteObject::childrenRearranged(const std::vector<int>& order)
{
    int before = 0;
    bool applied = false;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        before = static_cast<int>(children.size());
        applied = isPermutationOf(order, children.size());
        if (applied) {
            std::vector<ChildSlot> arranged(children.size());
            for (std::size_t i = 0; i < children.size(); ++i)
                arranged[static_cast<std::size_t>(order[i])] = std::move(children[i]);
            children.swap(arranged);
        }
    }
    if (applied) {
        notifyChildrenRearranged(order);
        return;
    }
    // An order that is no permutation of the positions cannot be applied:
    // read the children anew so that they match the instrument again.
    if (!fetchDigest(ownPath()))
        return;
    if (before > 0)
        notifyChildrenRemoved(0, before);
    const int after = getNumChildren();
    if (after > 0)
        notifyChildrenAdded(0, after);
}

} // namespace Pelmora
