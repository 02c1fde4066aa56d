// The methods of the simulated ObjectService, one handler each.
#include "simulator/SimulatedObjectService.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include <algorithm>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

namespace {

// A request for more children than this at once is refused.
constexpr std::int32_t kMostChildrenCreatedAtOnce = 1000;
// A new uuid given to WriteToDatabase must be exactly this many bytes long. An empty one is also
// accepted, and then the object keeps the uuid it has.
constexpr std::size_t kUuidSize = 16;
// A coarse relative change multiplies the requested step count by this factor. For example, step 3
// with coarse_change set moves the number by 30 instead of 3.
constexpr int kCoarseStepFactor = 10;
// How an undo manager describes the transaction of an undoable recall.
constexpr const char* kRecallDescription = "Recall Default Settings";

// How an undo manager describes the transaction of one value change.
std::string changeDescription(const ObjectNode& node)
{
    // An object named "Cutoff" gives "Change Cutoff". SetValue and SetValueByRelativeSteps both
    // pass this text to recordForUndo as the transaction description.
    return "Change " + node.name;
}

// Names the root by id alone. WriteToFile and ReadFromFile use this path when the request carries
// no object path.
ObjectPath rootPath()
{
    ObjectPath path;
    path.set_id(DefaultObjects::kRootId);
    return path;
}

// Tries "stem N", starting N at the child count plus one and counting up until no existing child
// has that name. For example, a parent whose two children are "Patch 1" and "Patch 3" first tries
// "Patch 3", finds it taken, and returns "Patch 4". The loop always ends because a parent has
// finitely many children. Child ids that the tree cannot find never count as taken.
std::string uniqueChildName(const ObjectTree& tree, const ObjectNode& parent, const std::string& stem)
{
    for (std::size_t number = parent.children.size() + 1;; ++number) {
        const std::string name = stem + " " + std::to_string(number);
        const bool taken = std::any_of(parent.children.begin(), parent.children.end(), [&](std::int64_t id) {
            const ObjectNode* child = tree.find(id);
            return child != nullptr && child->name == name;
        });
        if (!taken)
            return name;
    }
}

} // namespace

// Holds the mutex while answer runs, so answer may read and change the tree and the other guarded
// members. Because std::mutex is not recursive, answer must not call anything that locks the mutex
// again. When the object is found, only answer touches the response.
template <class Response, class Answer>
void SimulatedObjectService::withObject(const ObjectPath& path, Response& response, Answer answer)
{
    Guard lock(mutex);
    ObjectNode* node = tree.find(path);
    if (node == nullptr) {
        response.set_result(RESULT_NO_OBJECT);
        return;
    }
    answer(*node);
}

// Only reads the tree: none of these handlers adds to the publication list.
void SimulatedObjectService::installLookups(Instrument& target)
{
    // Resolves the path with findByPath rather than the find that withObject uses. It takes its
    // own lock and answers only the id.
    serviceKnobs.serve<GetIDRequest, GetIDResponse>(
        target, kServiceName, "GetID", [this](const GetIDRequest& request, GetIDResponse& response, PublicationList&) {
            Guard lock(mutex);
            const ObjectNode* node = tree.findByPath(request.object_path());
            if (node == nullptr) {
                response.set_result(RESULT_NO_OBJECT);
                return;
            }
            response.set_object_id(node->id);
        });

    serviceKnobs.serve<GetNameRequest, GetNameResponse>(
        target, kServiceName, "GetName",
        [this](const GetNameRequest& request, GetNameResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) { response.set_name(node.name); });
        });

    serviceKnobs.serve<GetFullPathRequest, GetFullPathResponse>(
        target, kServiceName, "GetFullPath",
        [this](const GetFullPathRequest& request, GetFullPathResponse& response, PublicationList&) {
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_full_path(tree.fullPath(node)); });
        });

    serviceKnobs.serve<GetDigestRequest, GetDigestResponse>(
        target, kServiceName, "GetDigest",
        [this](const GetDigestRequest& request, GetDigestResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) { response = tree.digest(node); });
        });

    serviceKnobs.serve<GetMultipleDigestsRequest, GetMultipleDigestsResponse>(
        target, kServiceName, "GetMultipleDigests",
        [this](const GetMultipleDigestsRequest& request, GetMultipleDigestsResponse& response, PublicationList&) {
            // The whole batch runs under one lock, so all digests come from the same state of the
            // tree. Each requested path yields exactly one digest, in request order. A missing
            // object gets a digest holding only RESULT_NO_OBJECT, so positions still line up with
            // the request.
            Guard lock(mutex);
            for (const auto& path : request.object_path()) {
                const ObjectNode* node = tree.find(path);
                auto* digest = response.add_digest();
                if (node == nullptr)
                    digest->set_result(RESULT_NO_OBJECT);
                else
                    *digest = tree.digest(*node);
            }
        });

    serviceKnobs.serve<GetNumChildrenRequest, GetNumChildrenResponse>(
        target, kServiceName, "GetNumChildren",
        [this](const GetNumChildrenRequest& request, GetNumChildrenResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // The child count is reported as a 32-bit integer.
                response.set_num_children(static_cast<std::int32_t>(node.children.size()));
            });
        });

    serviceKnobs.serve<GetChildRequest, GetChildResponse>(
        target, kServiceName, "GetChildObject",
        [this](const GetChildRequest& request, GetChildResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                const auto index = request.child_index();
                // A missing parent answers RESULT_NO_OBJECT, while a bad index answers
                // RESULT_WRONG_PARAMETER. With three children, indices 0 to 2 are answered and 3
                // or -1 are refused.
                if (index < 0 || static_cast<std::size_t>(index) >= node.children.size()) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                response.set_object_id(node.children[static_cast<std::size_t>(index)]);
            });
        });

    serviceKnobs.serve<IsEnabledRequest, IsEnabledResponse>(
        target, kServiceName, "IsEnabled",
        [this](const IsEnabledRequest& request, IsEnabledResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) { response.set_enabled(node.enabled); });
        });

    serviceKnobs.serve<HasValueRequest, HasValueResponse>(
        target, kServiceName, "HasValue",
        [this](const HasValueRequest& request, HasValueResponse& response, PublicationList&) {
            // Reports whether the node's optional value is present, not whether a value of any
            // kind could be set on it.
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_has_value(node.value.has_value()); });
        });

    serviceKnobs.serve<GetParameterDescriptorRequest, GetParameterDescriptorResponse>(
        target, kServiceName, "GetParameterDescriptor",
        [this](const GetParameterDescriptorRequest& request, GetParameterDescriptorResponse& response,
               PublicationList&) {
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_value_descriptor_id(node.valueDescriptorId); });
        });

    serviceKnobs.serve<GetValueRequest, GetValueResponse>(
        target, kServiceName, "GetValue",
        [this](const GetValueRequest& request, GetValueResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // An object without a value leaves the response's value unset and reports no error
                // of its own.
                if (node.value)
                    *response.mutable_value() = *node.value;
            });
        });
}

void SimulatedObjectService::installQueries(Instrument& target)
{
    serviceKnobs.serve<HasDynamicChildrenRequest, HasDynamicChildrenResponse>(
        target, kServiceName, "HasDynamicChildren",
        [this](const HasDynamicChildrenRequest& request, HasDynamicChildrenResponse& response, PublicationList&) {
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_has_dynamic_children(node.hasDynamicChildren); });
        });

    serviceKnobs.serve<CanCreateChildRequest, CanCreateChildResponse>(
        target, kServiceName, "CanCreateChildObject",
        [this](const CanCreateChildRequest& request, CanCreateChildResponse& response, PublicationList&) {
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_can_create_child(node.canCreateChild); });
        });

    serviceKnobs.serve<CanCreateTypeRequest, CanCreateTypeResponse>(
        target, kServiceName, "CanCreateType",
        [this](const CanCreateTypeRequest& request, CanCreateTypeResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                const std::string& type = request.storage_type_name();
                // A type is creatable if it is non-empty and equals the parent's
                // childStorageTypeName, or if it appears in creatableTypes. An empty type name is
                // therefore accepted only when creatableTypes lists the empty string.
                const bool creatable =
                    (!type.empty() && type == node.childStorageTypeName) ||
                    std::find(node.creatableTypes.begin(), node.creatableTypes.end(), type) != node.creatableTypes.end();
                response.set_can_create_type(creatable);
            });
        });

    serviceKnobs.serve<DebugStringRequest, DebugStringResponse>(
        target, kServiceName, "DebugString",
        [this](const DebugStringRequest& request, DebugStringResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // Builds the full path, then " (id N)". It appends " = " and the value text only
                // when a value exists, and ": " with debugText only when that text is non-empty.
                std::string text = tree.fullPath(node) + " (id " + std::to_string(node.id) + ")";
                if (node.value)
                    text += " = " + valueText(node);
                if (!node.debugText.empty())
                    text += ": " + node.debugText;
                response.set_debug_string(text);
            });
        });

    serviceKnobs.serve<CollectModulationTargetsRequest, CollectModulationTargetsResponse>(
        target, kServiceName, "CollectModulationTargets",
        [this](const CollectModulationTargetsRequest& request, CollectModulationTargetsResponse& response,
               PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // Targets that are no longer in the tree are skipped without comment, so the
                // response may hold fewer digests than the node lists.
                for (auto id : node.modulationTargets)
                    if (const ObjectNode* targetNode = tree.find(id))
                        *response.add_digest() = tree.digest(*targetNode);
            });
        });

    // A generic lambda shared by both pool handlers. It takes its own lock instead of using
    // withObject, because a pool maps a pool id to an object id and does not start from an object
    // path. The stored object id is answered as is, without consulting the tree.
    auto poolLookup = [this](const std::map<std::int64_t, std::int64_t>& pool, std::int64_t poolId,
                             auto& response) {
        Guard lock(mutex);
        auto found = pool.find(poolId);
        if (found == pool.end()) {
            response.set_result(RESULT_NO_OBJECT);
            return;
        }
        response.set_object_id(found->second);
    };
    // Each handler gets its own copy of poolLookup and passes the pool member it reads, reached
    // through this.
    serviceKnobs.serve<GetProgramFromPoolRequest, GetProgramFromPoolResponse>(
        target, kServiceName, "GetProgramFromPool",
        [this, poolLookup](const GetProgramFromPoolRequest& request, GetProgramFromPoolResponse& response,
                           PublicationList&) { poolLookup(programPool, request.pool_id(), response); });
    serviceKnobs.serve<GetPerformanceFromPoolRequest, GetPerformanceFromPoolResponse>(
        target, kServiceName, "GetPerformanceFromPool",
        [this, poolLookup](const GetPerformanceFromPoolRequest& request, GetPerformanceFromPoolResponse& response,
                           PublicationList&) { poolLookup(performancePool, request.pool_id(), response); });

    serviceKnobs.serve<GetPatchStepSequenceLaneStatusRequest, GetPatchStepSequenceLaneStatusResponse>(
        target, kServiceName, "GetPatchStepSequenceLaneStatus",
        [this](const GetPatchStepSequenceLaneStatusRequest& request, GetPatchStepSequenceLaneStatusResponse& response,
               PublicationList&) {
            // An existing patch with no lane status still answers RESULT_NO_OBJECT.
            withObject(request.patch_path(), response, [&](ObjectNode& node) {
                if (!node.laneStatus) {
                    response.set_result(RESULT_NO_OBJECT);
                    return;
                }
                // Assigning the stored status replaces the whole response, including its result
                // field. The next line then sets RESULT_OK over whatever result the stored copy
                // held.
                response = *node.laneStatus;
                response.set_result(RESULT_OK);
            });
        });
}

void SimulatedObjectService::installValues(Instrument& target)
{
    serviceKnobs.serve<SetValueRequest, SetValueResponse>(
        target, kServiceName, "SetValue",
        [this](const SetValueRequest& request, SetValueResponse& response, PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // A read-only value and a value that limited rejects both end as
                // RESULT_WRONG_PARAMETER. What limited returns is what gets stored and published,
                // which need not be the request's value exactly.
                auto value = node.valueEditable ? limited(node, request.value()) : std::nullopt;
                if (!value) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // The old value is captured before storeValue overwrites it. Swapping these two
                // lines would record the new value as the one to undo back to.
                const UndoableChange change{node.id, *node.value, *value};
                storeValue(node, *value, publications);
                // Called after the value is stored. Publications from storeValue and from
                // recordForUndo go into the same list, in that order.
                recordForUndo({change}, changeDescription(node), publications);
            });
        });

    serviceKnobs.serve<SetValueByRelativeStepsRequest, SetValueByRelativeStepsResponse>(
        target, kServiceName, "SetValueByRelativeSteps",
        [this](const SetValueByRelativeStepsRequest& request, SetValueByRelativeStepsResponse& response,
               PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // The current value must exist and Values::number must read it as a number. A text
                // or absent value is refused with RESULT_WRONG_PARAMETER.
                auto current = node.value ? Values::number(*node.value) : std::nullopt;
                if (!node.valueEditable || !current) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // For example, a value of 10 with step -2 and coarse_change set gives 10 + (-20) =
                // -10. Values::numberLike then turns that number into a value of the same kind as
                // the stored one, and limited decides what is finally stored.
                const double steps = static_cast<double>(request.step()) * (request.coarse_change() ? kCoarseStepFactor : 1);
                auto moved = Values::numberLike(*node.value, *current + steps);
                auto value = moved ? limited(node, *moved) : std::nullopt;
                if (!value) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                const UndoableChange change{node.id, *node.value, *value};
                storeValue(node, *value, publications);
                recordForUndo({change}, changeDescription(node), publications);
            });
        });

    serviceKnobs.serve<SuggestValueRequest, SuggestValueResponse>(
        target, kServiceName, "SuggestValue",
        [this](const SuggestValueRequest& request, SuggestValueResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                if (!node.value) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // Only remembers the suggestion. The current value is not changed, nothing is
                // published and nothing is recorded for undo; an object without a value is
                // refused.
                node.suggestedValue = request.value();
            });
        });

    serviceKnobs.serve<SetObjectInfoRequest, SetObjectInfoResponse>(
        target, kServiceName, "SetObjectInfo",
        [this](const SetObjectInfoRequest& request, SetObjectInfoResponse& response, PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // The whole ObjectInfo is replaced by the request's, and case 43 carries it. The
                // change is not recorded for undo.
                node.objectInfo = request.object_info();
                publications.push_back(stamped(Publications::objectInfoChanged(node.id, *node.objectInfo)));
            });
        });
}

void SimulatedObjectService::installChildren(Instrument& target)
{
    serviceKnobs.serve<CreateChildRequest, CreateChildResponse>(
        target, kServiceName, "CreateChildObject",
        [this](const CreateChildRequest& request, CreateChildResponse& response, PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& parent) {
                const auto count = request.num_objects();
                // Refused when the parent does not allow children, or when the count lies outside
                // 1 to 1000. In both cases nothing is added.
                if (!parent.canCreateChild || count < 1 || count > kMostChildrenCreatedAtOnce) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                const auto existingCount = static_cast<std::int32_t>(parent.children.size());
                // A start index that is negative or past the last child appends the new children
                // at the end instead. For example, with 4 children a start of 9 becomes 4, while a
                // start of 2 inserts before the third child.
                const std::int32_t start =
                    request.start_index() >= 0 && request.start_index() <= existingCount ? request.start_index()
                                                                                        : existingCount;
                // The type and parent id are copied before the loop, so the loop reaches the
                // parent only through a fresh existing(parentId) lookup on each pass.
                const std::string type = parent.childStorageTypeName;
                const std::int64_t parentId = parent.id;
                std::vector<std::int64_t> ids;
                for (std::int32_t i = 0; i < count; ++i) {
                    ObjectNode child;
                    // The name is chosen against the parent as it stands after the earlier
                    // children of this batch were added, so names within one batch do not collide.
                    child.name = uniqueChildName(tree, existing(parentId), type.empty() ? "Object" : type);
                    child.storageTypeName = type;
                    child.storable = !type.empty();
                    child.state = "state of " + child.name;
                    // The id is taken from nextFreeId before the child is added, because the uuid
                    // in the child's ObjectInfo is derived from that id.
                    child.id = tree.nextFreeId();
                    child.objectInfo = ObjectInfo();
                    child.objectInfo->set_uuid(DefaultObjects::uuidFor(child.id));
                    child.objectInfo->set_name(child.name);
                    // Inserting at start + i keeps the batch contiguous and in request order. For
                    // example, start 2 with count 3 fills positions 2, 3 and 4.
                    ids.push_back(tree.add(parentId, std::move(child), start + i));
                }
                response.set_start_index(start);
                for (auto id : ids)
                    response.add_child_object_id(id);
                // The whole batch is published as one case 61 naming the start and every new id.
                publications.push_back(stamped(Publications::childrenAdded(parentId, start, ids)));
            });
        });

    serviceKnobs.serve<DeleteChildRequest, DeleteChildResponse>(
        target, kServiceName, "DeleteChildObject",
        [this](const DeleteChildRequest& request, DeleteChildResponse& response, PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& parent) {
                const std::int64_t start = request.start_index();
                const std::int64_t count = request.num_objects();
                // The range check is done in 64 bits so that start + count cannot overflow. With 5
                // children, start 3 and count 2 is accepted, while start 3 and count 3 is refused.
                if (start < 0 || count < 1 || start + count > static_cast<std::int64_t>(parent.children.size())) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // deleteSubtree makes the publications the header describes: 62 on the parent,
                // then 20 for each deleted object.
                deleteSubtree(parent.id, request.start_index(), request.num_objects(), publications);
            });
        });

    serviceKnobs.serve<RearrangeChildRequest, RearrangeChildResponse>(
        target, kServiceName, "RearrangeChildObject",
        [this](const RearrangeChildRequest& request, RearrangeChildResponse& response, PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& parent) {
                // tree.rearrange decides whether the order is acceptable. On false, the request is
                // refused and nothing is published.
                const std::vector<std::int32_t> order(request.index().begin(), request.index().end());
                if (!tree.rearrange(parent.id, order)) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // The published case 64 carries the order exactly as the client sent it.
                publications.push_back(stamped(Publications::childrenRearranged(parent.id, order)));
            });
        });
}

void SimulatedObjectService::installStorage(Instrument& target)
{
    serviceKnobs.serve<WriteToBufferRequest, WriteToBufferResponse>(
        target, kServiceName, "WriteToBuffer",
        [this](const WriteToBufferRequest& request, WriteToBufferResponse& response, PublicationList&) {
            // The buffer is the node's state text. ReadFromBuffer below replaces that state
            // silently, without a publication.
            withObject(request.object_path(), response, [&](ObjectNode& node) { response.set_buffer(node.state); });
        });

    serviceKnobs.serve<ReadFromBufferRequest, ReadFromBufferResponse>(
        target, kServiceName, "ReadFromBuffer",
        [this](const ReadFromBufferRequest& request, ReadFromBufferResponse& response, PublicationList&) {
            withObject(request.object_path(), response, [&](ObjectNode& node) { node.state = request.buffer(); });
        });

    // A request without an object names the root: the client sends none.
    serviceKnobs.serve<WriteToFileRequest, WriteToFileResponse>(
        target, kServiceName, "WriteToFile",
        [this](const WriteToFileRequest& request, WriteToFileResponse& response, PublicationList&) {
            // has_object_path tells an absent path from an empty one; only an absent path falls
            // back to the root.
            const ObjectPath path = request.has_object_path() ? request.object_path() : rootPath();
            withObject(path, response, [&](ObjectNode& node) {
                // The file path is checked only after the object is found. A path that already
                // exists is overwritten with the node's current state.
                if (request.file_path().empty()) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                storedFiles[request.file_path()] = node.state;
            });
        });

    serviceKnobs.serve<ReadFromFileRequest, ReadFromFileResponse>(
        target, kServiceName, "ReadFromFile",
        [this](const ReadFromFileRequest& request, ReadFromFileResponse& response, PublicationList&) {
            const ObjectPath path = request.has_object_path() ? request.object_path() : rootPath();
            withObject(path, response, [&](ObjectNode& node) {
                // A file that was never written answers RESULT_FILE_IO_ERROR. Otherwise the state
                // is replaced without a publication.
                auto found = storedFiles.find(request.file_path());
                if (found == storedFiles.end()) {
                    response.set_result(RESULT_FILE_IO_ERROR);
                    return;
                }
                node.state = found->second;
            });
        });

    serviceKnobs.serve<WriteToDatabaseRequest, WriteToDatabaseResponse>(
        target, kServiceName, "WriteToDatabase",
        [this](const WriteToDatabaseRequest& request, WriteToDatabaseResponse& response,
               PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                const std::string& newUuid = request.new_uuid();
                // Refused unless the object is storable, the new uuid is empty or exactly 16 bytes
                // long, and the row id is not negative.
                if (!node.storable || (!newUuid.empty() && newUuid.size() != kUuidSize) ||
                    request.database_row_id() < 0) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // Row 0 asks for a fresh row, while an explicit row raises the counter past
                // itself. For example, with the counter at 1, a request for row 7 sets it to 8, so
                // a later request for row 0 gets 8.
                const std::int64_t row = request.database_row_id() != 0 ? request.database_row_id() : nextDatabaseRow++;
                nextDatabaseRow = std::max(nextDatabaseRow, row + 1);
                // An ObjectInfo is created when missing, so that both the record and the uuid
                // assignment have one to work on.
                if (!node.objectInfo)
                    node.objectInfo = ObjectInfo();
                if (!newUuid.empty())
                    node.objectInfo->set_uuid(newUuid);
                node.databaseRowId = row;
                // Stores a copy of the info and state as they are now, replacing any record
                // already at that row.
                database[row] = DatabaseRecord{*node.objectInfo, node.state};
                response.set_database_row_id(row);
                // Publishes case 44 with the node's new database ids.
                databaseIdChanged(node, publications);
            });
        });

    serviceKnobs.serve<CopyFromDatabaseRequest, CopyFromDatabaseResponse>(
        target, kServiceName, "CopyFromDatabase",
        [this](const CopyFromDatabaseRequest& request, CopyFromDatabaseResponse& response,
               PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // The row is checked before storability, so a missing row answers RESULT_NO_OBJECT
                // even for an object that cannot be stored.
                auto record = database.find(request.database_row_id());
                if (record == database.end()) {
                    response.set_result(RESULT_NO_OBJECT);
                    return;
                }
                if (!node.storable) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                // The copy keeps its own identity and remembers where it came from.
                const std::string ownUuid = node.objectInfo ? node.objectInfo->uuid() : std::string();
                // The node takes the record's info but keeps its own uuid, which is empty if it
                // had no info. Its database row becomes 0, and the copied-from fields name the
                // record's uuid and row.
                node.objectInfo = record->second.info;
                node.objectInfo->set_uuid(ownUuid);
                node.state = record->second.state;
                node.databaseRowId = 0;
                node.copiedFromDatabaseUuid = record->second.info.uuid();
                node.copiedFromDatabaseRowId = record->first;
                *response.mutable_object_info() = *node.objectInfo;
                databaseIdChanged(node, publications);
            });
        });

    serviceKnobs.serve<HasDefaultSettingsRequest, HasDefaultSettingsResponse>(
        target, kServiceName, "HasDefaultSettings",
        [this](const HasDefaultSettingsRequest& request, HasDefaultSettingsResponse& response, PublicationList&) {
            withObject(request.object_path(), response,
                       [&](ObjectNode& node) { response.set_has_default_settings(node.defaults.has_value()); });
        });

    serviceKnobs.serve<WriteAsDefaultsRequest, WriteAsDefaultsResponse>(
        target, kServiceName, "WriteAsDefaults",
        [this](const WriteAsDefaultsRequest& request, WriteAsDefaultsResponse& response, PublicationList&) {
            // Takes a snapshot of the object and replaces any defaults written earlier.
            withObject(request.object_path(), response, [&](ObjectNode& node) { node.defaults = tree.snapshot(node.id); });
        });

    serviceKnobs.serve<RecallDefaultSettingsRequest, RecallDefaultSettingsResponse>(
        target, kServiceName, "RecallDefaultSettings",
        [this](const RecallDefaultSettingsRequest& request, RecallDefaultSettingsResponse& response,
               PublicationList& publications) {
            withObject(request.object_path(), response, [&](ObjectNode& node) {
                // Without defaults, the request succeeds with had_default_settings left unset and
                // nothing changed.
                if (!node.defaults)
                    return;
                response.set_had_default_settings(true);
                // The loop runs over a copy, so it never reads node.defaults while it changes the
                // nodes the snapshot lists, which can include node itself.
                const auto defaults = *node.defaults;
                std::vector<UndoableChange> changes;
                for (const auto& [id, snapshot] : defaults) {
                    // Objects deleted since the snapshot was taken are skipped.
                    ObjectNode* restored = tree.find(id);
                    if (restored == nullptr)
                        continue;
                    // The state is always put back silently. A value is put back only when both
                    // the snapshot and the object have one and they differ, and only then is case
                    // 41 published and an undo change collected.
                    restored->state = snapshot.state;
                    if (snapshot.value && restored->value && !Values::equal(*snapshot.value, *restored->value)) {
                        changes.push_back({id, *restored->value, *snapshot.value});
                        storeValue(*restored, *snapshot.value, publications);
                    }
                }
                // Nothing is recorded unless the client asks for it; the request's changes are
                // then handed over as one transaction under kRecallDescription.
                if (request.should_be_undoable())
                    recordForUndo(changes, kRecallDescription, publications);
            });
        });
}

} // namespace Pelmora::Simulator
