// What a remote object asks of the instrument or computes from its cache:
// values, children, storage, defaults, database, references and the lane
// status. Each call is made on the caller's thread with no lock held.
#include "API/Client/RemoteObject.h"

#include "API/Client/PatchStepSequenceLaneStatus.h"
#include "API/Client/RemoteObjectCall.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/UuidHelpers.h"
#include "Parameter/IntParameterDescriptor.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <limits>

namespace Pelmora {

namespace NP = NebuProtocolMessage;
using NP::ObjectService_Stub;

namespace {

// Change kinds 1 and 2 come from the client itself; any other leaves the
// request at its default, a user's action.
NP::ObjectChangeType changeTypeOf(int changeType)
{
    // Used by deleting, rearranging, setting a value and stepping it; for example kind 0 or 3 goes
    // as a user's action, kind 1 or 2 as an internal change.
    return changeType == 1 || changeType == 2 ? NP::OBJECT_CHANGED_INTERNALLY : NP::OBJECT_CHANGED_BY_USER_ACTION;
}

// Creation counts only kind 2 as the client's own.
NP::ObjectChangeType creationChangeTypeOf(int changeType)
{
    // Unlike changeTypeOf, kind 1 counts as a user's action here; only createChildObject uses
    // this.
    return changeType == 2 ? NP::OBJECT_CHANGED_INTERNALLY : NP::OBJECT_CHANGED_BY_USER_ACTION;
}

// A copy from the database counts only kind 0 as a user's action.
NP::ObjectChangeType copyChangeTypeOf(int changeType)
{
    // The reverse test: kind 0 is the only user's action, so kinds 1, 2, 3 and any negative kind
    // all go as internal changes.
    return changeType == 0 ? NP::OBJECT_CHANGED_BY_USER_ACTION : NP::OBJECT_CHANGED_INTERNALLY;
}

// A reply that arrived but reports any other result counts as a failure, just like a call that
// could not be made.
bool isOk(NP::QueryResult result)
{
    return result == NP::RESULT_OK;
}

// Copies the six step fields only; durationPercentComplete is left as it was and is set for the
// master lane alone by the caller.
void readLane(const NP::GetPatchStepSequenceLaneStatusResponse::LaneStatus& from, StepSequenceLaneStatus& to)
{
    to.numSteps = from.num_steps();
    to.currentStep = from.current_step();
    to.startStep = from.start_step();
    to.endStep = from.end_step();
    to.loopStartStep = from.loop_start_step();
    to.loopEndStep = from.loop_end_step();
}

} // namespace

// The result is ignored and the cached objectInfo is not touched; the cache changes only when the
// kObjectInfoChanged publication arrives.
void RemoteObject::setObjectInfo(const NP::ObjectInfo& info)
{
    NP::SetObjectInfoRequest request;
    *request.mutable_object_path() = ownPath();
    *request.mutable_object_info() = info;
    NP::SetObjectInfoResponse response;
    send(&ObjectService_Stub::SetObjectInfo, request, response);
}

// Shared by the plain and undoable reads; true only when the call was made and the instrument
// answered RESULT_OK. The cache is not changed here; the publications that follow bring the
// changes.
bool RemoteObject::readBuffer(const std::string& bytes, bool undoable)
{
    NP::ReadFromBufferRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_buffer(bytes);
    request.set_should_be_undoable(undoable);
    NP::ReadFromBufferResponse response;
    return send(&ObjectService_Stub::ReadFromBuffer, request, response) && isOk(response.result());
}

bool RemoteObject::readFromBuffer(const std::string& bytes)
{
    return readBuffer(bytes, false);
}

bool RemoteObject::readFromBufferUndoable(const std::string& bytes)
{
    return readBuffer(bytes, true);
}

// On any failure bytes keeps what it held before the call.
bool RemoteObject::writeToBuffer(std::string& bytes)
{
    NP::WriteToBufferRequest request;
    *request.mutable_object_path() = ownPath();
    NP::WriteToBufferResponse response;
    if (!send(&ObjectService_Stub::WriteToBuffer, request, response) || !isOk(response.result()))
        return false;
    bytes = response.buffer();
    return true;
}

// When the bytes cannot be fetched, nothing at all is written, not even the length.
void RemoteObject::writeToStream(google::protobuf::io::CodedOutputStream& stream)
{
    std::string bytes;
    if (!writeToBuffer(bytes))
        return;
    // For example, 10 bytes go as the length 10 in four little-endian bytes, then the 10 bytes
    // themselves; readFromStream reads the same layout.
    stream.WriteLittleEndian32(static_cast<std::uint32_t>(bytes.size()));
    stream.WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
}

bool RemoteObject::readFromStream(google::protobuf::io::CodedInputStream& stream)
{
    std::uint32_t length = 0;
    if (!stream.ReadLittleEndian32(&length))
        return false;
    std::string bytes;
    // ReadString takes an int, so a length above INT_MAX, such as 2147483648, is refused before
    // the cast could make it negative.
    if (length > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
        || !stream.ReadString(&bytes, static_cast<int>(length)))
        return false;
    return readFromBuffer(bytes);
}

// An empty string stands for a failed call as well as for an empty debug text.
std::string RemoteObject::getDebugString()
{
    NP::DebugStringRequest request;
    *request.mutable_object_path() = ownPath();
    NP::DebugStringResponse response;
    if (!send(&ObjectService_Stub::DebugString, request, response) || !isOk(response.result()))
        return std::string();
    return response.debug_string();
}

// True only when the call was made, the result is OK and the instrument says defaults exist.
bool RemoteObject::hasDefaultSettings()
{
    NP::HasDefaultSettingsRequest request;
    *request.mutable_object_path() = ownPath();
    NP::HasDefaultSettingsResponse response;
    return send(&ObjectService_Stub::HasDefaultSettings, request, response) && isOk(response.result())
        && response.has_default_settings();
}

bool RemoteObject::writeAsDefaults()
{
    NP::WriteAsDefaultsRequest request;
    *request.mutable_object_path() = ownPath();
    NP::WriteAsDefaultsResponse response;
    return send(&ObjectService_Stub::WriteAsDefaults, request, response) && isOk(response.result());
}

bool RemoteObject::recallDefaults(bool undoable)
{
    NP::RecallDefaultSettingsRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_should_be_undoable(undoable);
    NP::RecallDefaultSettingsResponse response;
    // The answer is had_default_settings, so a recall the instrument accepted on an object without
    // defaults still reads as false.
    return send(&ObjectService_Stub::RecallDefaultSettings, request, response) && isOk(response.result())
        && response.had_default_settings();
}

bool RemoteObject::recallDefaultSettings()
{
    return recallDefaults(false);
}

bool RemoteObject::recallDefaultSettingsUndoable()
{
    return recallDefaults(true);
}

// Returns the row id the instrument reports, or 0 on failure. A null newUuid leaves new_uuid
// unset. The cached databaseRowId changes only with the kObjectDatabaseIdChanged publication.
std::int64_t RemoteObject::writeToDatabase(std::int64_t rowId, const Poco::UUID* newUuid)
{
    NP::WriteToDatabaseRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_database_row_id(rowId);
    if (newUuid != nullptr)
        uuidToBytes(*newUuid, *request.mutable_new_uuid());
    NP::WriteToDatabaseResponse response;
    if (!send(&ObjectService_Stub::WriteToDatabase, request, response) || !isOk(response.result()))
        return 0;
    return response.database_row_id();
}

bool RemoteObject::copyFromDatabase(std::int64_t rowId, int changeType)
{
    NP::CopyFromDatabaseRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_database_row_id(rowId);
    request.set_change_type(copyChangeTypeOf(changeType));
    NP::CopyFromDatabaseResponse response;
    if (!send(&ObjectService_Stub::CopyFromDatabase, request, response) || !isOk(response.result()))
        return false;
    if (response.has_object_info()) {
        // The copy is made before the lock, so objectMutex is held only to swap the pointer;
        // readers holding the old shared_ptr keep their snapshot.
        auto info = std::make_shared<const NP::ObjectInfo>(response.object_info());
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        objectInfo = std::move(info);
    }
    return true;
}

bool RemoteObject::hasDynamicChildren()
{
    NP::HasDynamicChildrenRequest request;
    *request.mutable_object_path() = ownPath();
    NP::HasDynamicChildrenResponse response;
    // The flag is read whatever the result says.
    return send(&ObjectService_Stub::HasDynamicChildren, request, response) && response.has_dynamic_children();
}

// As with hasDynamicChildren, the flag alone decides; the result field is not checked.
bool RemoteObject::canCreateChildObject()
{
    NP::CanCreateChildRequest request;
    *request.mutable_object_path() = ownPath();
    NP::CanCreateChildResponse response;
    return send(&ObjectService_Stub::CanCreateChildObject, request, response) && response.can_create_child();
}

bool RemoteObject::canCreateType(const std::string& storageTypeName)
{
    NP::CanCreateTypeRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_storage_type_name(storageTypeName);
    NP::CanCreateTypeResponse response;
    return send(&ObjectService_Stub::CanCreateType, request, response) && response.can_create_type();
}

// Returns 0 on failure. The slots are inserted at the start index the instrument answers with,
// which may differ from the requested start.
int RemoteObject::createChildObject(int start, int count, int changeType)
{
    NP::CreateChildRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_change_type(creationChangeTypeOf(changeType));
    request.set_start_index(start);
    request.set_num_objects(count);
    NP::CreateChildResponse response;
    if (!send(&ObjectService_Stub::CreateChildObject, request, response) || !isOk(response.result()))
        return 0;
    // The slots exist before the publication arrives, which then adds none.
    insertChildIds(response.start_index(), response.child_object_id().data(), response.child_object_id_size());
    // The count the instrument reports, not the count asked for.
    return response.child_object_id_size();
}

// No slot is removed here; the cache loses them when the kObjectChildDeleted publication arrives.
bool RemoteObject::deleteChildObject(int start, int count, int changeType)
{
    NP::DeleteChildRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_start_index(start);
    request.set_num_objects(count);
    request.set_change_type(changeTypeOf(changeType));
    NP::DeleteChildResponse response;
    return send(&ObjectService_Stub::DeleteChildObject, request, response) && isOk(response.result());
}

// The result is ignored; the cached order changes only with the kObjectChildRearranged
// publication.
void RemoteObject::rearrangeChildObject(const std::vector<int>& order, int changeType)
{
    NP::RearrangeChildRequest request;
    *request.mutable_object_path() = ownPath();
    request.mutable_index()->Add(order.begin(), order.end());
    request.set_change_type(changeTypeOf(changeType));
    NP::RearrangeChildResponse response;
    send(&ObjectService_Stub::RearrangeChildObject, request, response);
}

// Example: cached value 5, no requests waiting. setValue(7) sends request 1; a second setValue(7)
// compares with 7 and sends nothing; setValue(5) compares with 7 and sends request 2. The
// publication of 7 then removes request 1, that of 5 removes request 2.
void RemoteObject::setValue(const Variant& newValue, int changeType)
{
    if (!isValid())
        return;
    std::uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(valueMutex);
        // Until the instrument has published a value for every request sent,
        // the newest request stands for the value: a publication that
        // answers an older one says nothing of where the instrument ends.
        const Variant& standing = valueRequests.empty() ? value : valueRequests.back().value;
        if (newValue == standing)
            return;
        // The number, not the position, finds this request again if it is refused, since
        // publications erase from the front meanwhile.
        request = ++requestNumber;
        valueRequests.push_back({request, newValue});
        // The 65th waiting request pushes out the oldest, which then counts as answered.
        if (valueRequests.size() > kMostValueRequestsAwaited)
            valueRequests.erase(valueRequests.begin());
    }

    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = valueDescriptor;
    }
    NP::SetValueRequest message;
    *message.mutable_object_path() = ownPath();
    // Without a descriptor nothing maps the value: it goes as it is.
    (descriptor ? descriptor->unmapValue(newValue) : newValue).writeToMessage(*message.mutable_value());
    message.set_change_type(changeTypeOf(changeType));
    NP::SetValueResponse response;
    // An accepted request stays waiting until its publication removes it.
    if (send(&ObjectService_Stub::SetValue, message, response) && isOk(response.result()))
        return;
    // No publication will follow a refused request: it stands for nothing,
    // and its value may be sent again.
    std::lock_guard<std::mutex> lock(valueMutex);
    // The request may already be gone, dropped by the cap or erased by a publication; then nothing
    // is erased.
    const auto refused = std::find_if(valueRequests.begin(), valueRequests.end(),
                                      [&](const ValueRequest& awaited) { return awaited.number == request; });
    if (refused != valueRequests.end())
        valueRequests.erase(refused);
}

// Adds no waiting request, so the value setValue compares with is not affected; the result is
// ignored.
void RemoteObject::setValueByRelativeSteps(int step, bool coarse, int changeType)
{
    if (!isValid())
        return;
    NP::SetValueByRelativeStepsRequest request;
    *request.mutable_object_path() = ownPath();
    request.set_step(step);
    request.set_coarse_change(coarse);
    request.set_change_type(changeTypeOf(changeType));
    NP::SetValueByRelativeStepsResponse response;
    send(&ObjectService_Stub::SetValueByRelativeSteps, request, response);
}

// Changes neither the cache nor the waiting requests, and the result is ignored; with an ended
// session send makes no call.
void RemoteObject::suggestValue(const Variant& suggested)
{
    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = valueDescriptor;
    }
    NP::SuggestValueRequest request;
    *request.mutable_object_path() = ownPath();
    (descriptor ? descriptor->unmapValue(suggested) : suggested).writeToMessage(*request.mutable_value());
    NP::SuggestValueResponse response;
    send(&ObjectService_Stub::SuggestValue, request, response);
}

// The second argument is not used; find_newest is always sent as false.
bool RemoteObject::getPatchStepSequenceLaneStatus(PatchStepSequenceLaneStatus& status, int)
{
    NP::GetPatchStepSequenceLaneStatusRequest request;
    *request.mutable_patch_path() = ownPath();
    request.set_find_newest(false);
    NP::GetPatchStepSequenceLaneStatusResponse response;
    if (!send(&ObjectService_Stub::GetPatchStepSequenceLaneStatus, request, response) || !isOk(response.result()))
        return false;
    // Lanes the instrument left out read as zero; none is read past the
    // end of what it sent.
    const int valueLanes = std::min(response.value_lane_status_size(), PatchStepSequenceLaneStatus::numValueLanes);
    for (int lane = 0; lane < PatchStepSequenceLaneStatus::numValueLanes; ++lane) {
        const auto& from = lane < valueLanes ? response.value_lane_status(lane)
                                             : NP::GetPatchStepSequenceLaneStatusResponse::LaneStatus::default_instance();
        readLane(from, status.lanes[static_cast<std::size_t>(lane)]);
    }
    // The master and timing lanes have their own indices in status.lanes; fields the instrument
    // did not set read as protobuf's zero defaults.
    readLane(response.master_lane_status(), status.lanes[PatchStepSequenceLaneStatus::masterLane]);
    status.lanes[PatchStepSequenceLaneStatus::masterLane].durationPercentComplete =
        response.master_duration_percent_complete();
    readLane(response.timing_lane_status(), status.lanes[PatchStepSequenceLaneStatus::timingLane]);
    return true;
}

// False when the session has ended; otherwise the client collects the targets for this object's
// id.
bool RemoteObject::collectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets)
{
    Client* owner = sessionClient();
    return owner != nullptr && owner->collectModulationTargets(getID(), targets);
}

// Text comes from one of three places: the cached text when it is current and shows this value, a
// fresh conversion for any value other than the cached one, or a conversion of the cached value
// that is then stored.
std::string RemoteObject::getValueAsText(const Variant& shown)
{
    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = valueDescriptor;
    }
    // Without a value descriptor the object's default descriptor converts.
    const ParameterDescriptor& converter =
        descriptor ? static_cast<const ParameterDescriptor&>(*descriptor) : defaultValueDescriptor;
    // A string list with its texts converts every value on the spot.
    if (descriptor && descriptor->hasStringListTexts())
        return converter.convertValueToText(shown);

    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(valueMutex);
        // Example: after a publication of 3 with its text, asking for 3 returns the instrument's
        // text, while asking for 4 converts locally each time and caches nothing.
        if (!valueTextStale && shown == valueTextOf)
            return valueText;
        if (shown != value)
            return converter.convertValueToText(shown);
        version = valueTextVersion;
    }
    // Converted without the lock: the descriptor may ask the instrument.
    std::string text = converter.convertValueToText(shown);
    std::lock_guard<std::mutex> lock(valueMutex);
    // A publication or descriptor change meanwhile raises valueTextVersion; the text converted
    // here is then returned but not stored over the newer state.
    if (version == valueTextVersion && shown == value) {
        valueText = text;
        valueTextOf = shown;
        valueTextStale = false;
    }
    return text;
}

// Changes the cache and notifies without asking the instrument; the waiting requests and valueText
// stay, and getValueAsText converts anew because valueTextOf no longer matches.
void RemoteObject::updateValue(const Variant& newValue, int changeType)
{
    notifyValueAboutToChange(newValue);
    {
        std::lock_guard<std::mutex> lock(valueMutex);
        value = newValue;
    }
    notifyValueChanged(changeType);
}

// Like updateValue but no listener hears of it.
void RemoteObject::setValueSilently(const Variant& newValue)
{
    std::lock_guard<std::mutex> lock(valueMutex);
    value = newValue;
}

// The slot is read under the lock, the proxy is fetched without it, and the slot is checked again
// before attaching, because the children may change in between.
boost::intrusive_ptr<Object> RemoteObject::getChild(int index)
{
    ObjectId childId;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        if (index < 0 || static_cast<std::size_t>(index) >= children.size())
            return nullptr;
        const ChildSlot& slot = children[static_cast<std::size_t>(index)];
        if (slot.child)
            return slot.child;
        childId = slot.id;
    }
    // Fetched without a lock; a later getChild tries again if none comes.
    Client* owner = sessionClient();
    if (owner == nullptr)
        return nullptr;
    // findOrMakeObject may ask the instrument, so childrenMutex must not be held here.
    boost::intrusive_ptr<RemoteObject> fetched = owner->findOrMakeObject(childId);
    if (!fetched)
        return nullptr;
    // The other parent's reference, if the child sat in its slot; dropped
    // after the lock.
    std::vector<boost::intrusive_ptr<RemoteObject>> released;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        // An instrument that names the object itself or an ancestor as its
        // child would close a loop that no walk up or down ends and no
        // release frees: no such child.
        if (isSelfOrAncestor(fetched.get()))
            return nullptr;
        // The slots may have moved meanwhile: attach only to the slot that
        // still waits for this child.
        if (static_cast<std::size_t>(index) < children.size()) {
            ChildSlot& slot = children[static_cast<std::size_t>(index)];
            // Another getChild or a publication may have filled or replaced the slot; then the
            // fetched proxy is returned without being attached.
            if (slot.id == childId && !slot.child) {
                adoptChild(*fetched, released);
                slot.child = fetched;
            }
        }
    }
    // released is declared outside the locked block, so any references it holds are dropped after
    // childrenMutex is free.
    return fetched;
}

// Nothing happens for a negative start, a count below 1 or a start past the end; the count is
// clipped, so with 5 slots, start 3 and count 10 remove slots 3 and 4. No listener is told here.
void RemoteObject::removeChildSlots(int start, int count, int)
{
    // Declared outside the locked block so that the slots' references are released after
    // childrenMutex is free.
    std::vector<ChildSlot> removed;
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        if (start < 0 || count < 1 || static_cast<std::size_t>(start) >= children.size())
            return;
        const std::size_t first = static_cast<std::size_t>(start);
        const std::size_t n = std::min(static_cast<std::size_t>(count), children.size() - first);
        for (std::size_t i = first; i < first + n; ++i) {
            if (children[i].child)
                releaseChild(*children[i].child);
        }
        removed.assign(std::make_move_iterator(children.begin() + static_cast<std::ptrdiff_t>(first)),
                       std::make_move_iterator(children.begin() + static_cast<std::ptrdiff_t>(first + n)));
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(first),
                       children.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    // The children lose the slots' references outside the lock.
}

// Id i goes to start + i, computed in 64 bits so that a start near the int32 limit cannot
// overflow; for example start 2 with two ids places them at 2 and 3.
void RemoteObject::insertChildIds(std::int32_t start, const std::int64_t* ids, int count)
{
    for (int i = 0; i < count; ++i)
        insertChildSlot(static_cast<std::int64_t>(start) + i, ObjectId(ids[i]));
}

void RemoteObject::insertChildSlot(std::int64_t index, const ObjectId& childId)
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    // An id already in any slot is not added again, which is why the publication after
    // createChildObject adds nothing.
    const bool held = std::any_of(children.begin(), children.end(),
                                  [&](const ChildSlot& slot) { return slot.id == childId; });
    if (held)
        return;
    // A negative index or one at or past the end appends; with 3 slots, index 3 or -1 both go
    // last.
    if (index >= 0 && static_cast<std::uint64_t>(index) < children.size())
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), ChildSlot{nullptr, childId});
    else
        children.push_back(ChildSlot{nullptr, childId});
}

// An object without a descriptor, or whose descriptor is not an ObjectSelector, resolves to
// itself.
boost::intrusive_ptr<Object> RemoteObject::resolveReference()
{
    boost::shared_ptr<RemoteParameterDescriptor> descriptor;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        descriptor = valueDescriptor;
    }
    if (!descriptor || descriptor->getType() != ParameterDescriptor::ObjectSelector)
        return boost::intrusive_ptr<Object>(this);
    const Variant reference = getValue();
    // A value that is not an int64 is looked up as id 0.
    const std::int64_t referencedId = reference.getType() == Variant::typeInt64 ? reference.toInt64() : 0;
    // Asked without a lock: the look-up may call the instrument.
    Client* owner = sessionClient();
    // With an ended session there is nothing to resolve to, so null comes back rather than this
    // object.
    if (owner == nullptr)
        return nullptr;
    return owner->getObjectByID(ObjectId(referencedId));
}

} // namespace Pelmora
