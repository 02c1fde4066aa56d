// The client's calls of the object service that are not a proxy's own: ids
// by path, batches of digests, modulation targets and the pools.
#include "API/Client/Client.h"

#include "API/Client/ObjectServiceCall.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/RemoteParameterDescriptor.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>

namespace Pelmora {

namespace NP = NebuProtocolMessage;

namespace {

// Two or more descriptors are fetched together before the proxies that use
// them are made; the proxies then find them in the descriptor cache as long
// as the result is held.
std::vector<RemoteParameterDescriptor::Pointer> prefetchDescriptors(
    Client* client, const google::protobuf::RepeatedPtrField<NP::GetDigestResponse>& digests)
{
    std::vector<std::int64_t> ids;
    for (const NP::GetDigestResponse& digest : digests) {
        if (digest.value_descriptor_id() != 0)
            ids.push_back(digest.value_descriptor_id());
    }
    std::vector<RemoteParameterDescriptor::Pointer> fetched;
    if (ids.size() >= 2)
        RemoteParameterDescriptor::fetchDescriptors(client, ids, fetched);
    return fetched;
}

// The object that a pool entry names, looked up by its id.
template <typename Request, typename Response>
boost::intrusive_ptr<Object> objectFromPool(Client& client, ObjectServiceMethod<Request, Response> method,
                                            std::int64_t poolId)
{
    Request request;
    request.set_pool_id(poolId);
    Response response;
    if (!callObjectService(client, method, request, response) || response.result() != NP::RESULT_OK)
        return nullptr;
    return client.getObjectByID(ObjectId(response.object_id()));
}

} // namespace

ObjectId Client::getObjectID(const std::string& path)
{
    NP::GetIDRequest request;
    request.set_object_path(path);
    NP::GetIDResponse response;
    if (!callObjectService(*this, &NP::ObjectService_Stub::GetID, request, response)
        || response.result() != NP::RESULT_OK)
        return ObjectId();
    return ObjectId(response.object_id());
}

bool Client::getObjectsByPath(const std::vector<std::string>& paths, std::vector<boost::intrusive_ptr<Object>>& objects)
{
    if (paths.empty())
        return true;
    if (paths.size() == 1) {
        objects.push_back(getObjectByPath(paths.front()));
        return objects.back() != nullptr;
    }

    const std::size_t base = objects.size();
    objects.resize(base + paths.size());
    // Each text is asked for once; its group holds every position it fills.
    NP::GetMultipleDigestsRequest request;
    std::vector<std::string> asked;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The empty path names the root, as in the look-up of one path.
        const std::string path = paths[i].empty() ? std::string(Object::pathSeparator) : paths[i];
        if (boost::intrusive_ptr<RemoteObject> cached = findCachedObjectByPath(path)) {
            objects[base + i] = cached;
            continue;
        }
        auto same = std::find(asked.begin(), asked.end(), path);
        if (same != asked.end()) {
            groups[static_cast<std::size_t>(same - asked.begin())].push_back(i);
            continue;
        }
        asked.push_back(path);
        groups.push_back({i});
        request.add_object_path()->set_path(path);
    }
    // Outside a session no proxy could be kept: nothing is asked.
    if (asked.empty() || !sessionActive())
        return true;
    NP::GetMultipleDigestsResponse response;
    if (!callObjectService(*this, &NP::ObjectService_Stub::GetMultipleDigests, request, response)
        || response.result() != NP::RESULT_OK)
        return true;
    const std::vector<RemoteParameterDescriptor::Pointer> descriptors = prefetchDescriptors(this, response.digest());
    // Digests answer the asked paths in order; any beyond them answer none.
    const std::size_t answered = std::min(asked.size(), static_cast<std::size_t>(response.digest_size()));
    for (std::size_t i = 0; i < answered; ++i) {
        const NP::GetDigestResponse& digest = response.digest(static_cast<int>(i));
        if (digest.result() != NP::RESULT_OK)
            continue;
        boost::intrusive_ptr<RemoteObject> made(new RemoteObject(this, digest), false);
        // Indexed under the text asked for, which the caller will ask again.
        if (!made->isValid() || !addToObjectIndex(asked[i], made.get()))
            continue;
        for (std::size_t position : groups[i])
            objects[base + position] = made;
    }
    return true;
}

bool Client::collectModulationTargets(const ObjectId& id, std::vector<boost::intrusive_ptr<Object>>& targets)
{
    NP::CollectModulationTargetsRequest request;
    request.mutable_object_path()->set_id(id.value());
    NP::CollectModulationTargetsResponse response;
    if (!callObjectService(*this, &NP::ObjectService_Stub::CollectModulationTargets, request, response)
        || response.result() != NP::RESULT_OK)
        return false;
    const std::vector<RemoteParameterDescriptor::Pointer> descriptors = prefetchDescriptors(this, response.digest());
    for (const NP::GetDigestResponse& digest : response.digest()) {
        boost::intrusive_ptr<RemoteObject> target = findCachedObjectByID(ObjectId(digest.object_id()));
        // Targets made here stay out of the directory.
        if (!target)
            target.reset(new RemoteObject(this, digest), false);
        if (target->isValid())
            targets.push_back(target);
    }
    return true;
}

boost::intrusive_ptr<Object> Client::getProgramFromPool(std::int64_t poolId)
{
    return objectFromPool(*this, &NP::ObjectService_Stub::GetProgramFromPool, poolId);
}

boost::intrusive_ptr<Object> Client::getPerformanceFromPool(std::int64_t poolId)
{
    return objectFromPool(*this, &NP::ObjectService_Stub::GetPerformanceFromPool, poolId);
}

} // namespace Pelmora
