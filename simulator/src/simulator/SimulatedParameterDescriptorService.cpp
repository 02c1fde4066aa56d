/*
 * Simulates the parameter descriptor service as a mutex-guarded map from descriptor id to
 * SimulatedDescriptor, seeded from the default object tree. install registers one handler per
 * method through serviceKnobs. Almost every handler goes through withDescriptor, which looks the
 * id up under the lock and fills the response from the descriptor: its digest, validity, clipped
 * value, text, storage form, value group, leaf objects or modulation sources. Tests change the map
 * from other threads with the setter methods under the same lock. Only changeDescriptor publishes,
 * and only once install has stored the instrument.
 */
#include "simulator/SimulatedParameterDescriptorService.h"

#include "simulator/DefaultObjects.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"

#include <algorithm>

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

// The map is filled before install, so tests can read or replace descriptors on a service that has
// not been added to an instrument yet.
SimulatedParameterDescriptorService::SimulatedParameterDescriptorService()
    : descriptors(DefaultObjects::descriptors())
{
}

// On success the response's result is never set here; only a missing id writes one.
template <class Response, class Answer>
void SimulatedParameterDescriptorService::withDescriptor(std::int64_t descriptorId, Response& response,
                                                         Answer answer) const
{
    // The lock stays held while answer runs, so the descriptor reference it gets cannot be
    // replaced or erased by a concurrent setDescriptor or removeDescriptor.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = descriptors.find(descriptorId);
    if (found == descriptors.end()) {
        response.set_result(RESULT_NO_OBJECT);
        return;
    }
    // answer runs under the non-recursive mutex, so it must not call any member that locks it
    // again, or the serving thread deadlocks.
    answer(found->second);
}

template <class Request, class Response, class Convert>
void SimulatedParameterDescriptorService::serveConversion(Instrument& target, const char* method, Convert convert)
{
    // The handler captures this and a copy of convert, because it is called long after install has
    // returned.
    serviceKnobs.serve<Request, Response>(
        target, kServiceName, method, [this, convert](const Request& request, Response& response, PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // An empty optional means the descriptor cannot convert this input, which is
                // reported as a wrong parameter rather than as a missing object.
                std::optional<Value> value = convert(descriptor, request);
                if (!value) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                *response.mutable_value() = *value;
            });
        });
}

void SimulatedParameterDescriptorService::install(Instrument& target)
{
    // Kept only so that changeDescriptor can publish. Before install it stays null and
    // changeDescriptor just updates the map.
    instrument = &target;

    serviceKnobs.serve<GetParameterDescriptorDigestRequest, GetParameterDescriptorDigestResponse>(
        target, kServiceName, "GetDigest",
        [this](const GetParameterDescriptorDigestRequest& request, GetParameterDescriptorDigestResponse& response,
               PublicationList&) {
            // The whole response is replaced by the stored digest, so its result field is whatever
            // the digest carries.
            withDescriptor(request.value_descriptor_id(), response,
                           [&response](const SimulatedDescriptor& descriptor) { response = descriptor.digest(); });
        });

    serviceKnobs.serve<GetParameterDescriptorMultipleDigestsRequest, GetParameterDescriptorMultipleDigestsResponse>(
        target, kServiceName, "GetMultipleDigests",
        [this](const GetParameterDescriptorMultipleDigestsRequest& request,
               GetParameterDescriptorMultipleDigestsResponse& response, PublicationList&) {
            // One lock for the whole batch, so every digest in a response comes from the same
            // state of the map.
            std::lock_guard<std::mutex> lock(mutex);
            for (auto id : request.value_descriptor_id()) {
                auto found = descriptors.find(id);
                // One entry is added per requested id, in request order. Duplicate ids repeat
                // their digest, and an unknown id gets an entry that carries only
                // RESULT_NO_OBJECT. The response's own result is never set.
                auto* digest = response.add_digest();
                if (found == descriptors.end())
                    digest->set_result(RESULT_NO_OBJECT);
                else
                    *digest = found->second.digest();
            }
            // The surplus entries copy the digest of the smallest id, since std::map is ordered.
            // For example, ids {5, 7} with extraDigests 2 give four entries, the last two for the
            // lowest stored id. With an empty map no extras are added.
            for (int extra = 0; extra < extraDigests && !descriptors.empty(); ++extra)
                *response.add_digest() = descriptors.begin()->second.digest();
        });

    serviceKnobs.serve<IsValidValueRequest, IsValidValueResponse>(
        target, kServiceName, "IsValidValue",
        [this](const IsValidValueRequest& request, IsValidValueResponse& response, PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // Only the validity flag is filled. An invalid value is still a successful answer.
                response.set_is_valid(descriptor.isValid(request.value()));
            });
        });

    // Clipping has no failure path other than an unknown descriptor id.
    serviceKnobs.serve<ClipValueRequest, ClipValueResponse>(
        target, kServiceName, "ClipValue",
        [this](const ClipValueRequest& request, ClipValueResponse& response, PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                *response.mutable_value() = descriptor.clip(request.value());
            });
        });

    serviceKnobs.serve<ConvertValueToTextRequest, ConvertValueToTextResponse>(
        target, kServiceName, "ConvertValueToText",
        [this](const ConvertValueToTextRequest& request, ConvertValueToTextResponse& response, PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // An empty optional is reported as a wrong parameter, and the text field stays
                // unset.
                auto text = descriptor.textOf(request.value());
                if (!text) {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return;
                }
                response.set_text(*text);
            });
        });

    // valueOf already yields an optional Value, so the shared conversion path maps a text that
    // cannot be parsed to RESULT_WRONG_PARAMETER.
    serveConversion<ConvertTextToValueRequest, ConvertTextToValueResponse>(
        target, "ConvertTextToValue", [](const SimulatedDescriptor& descriptor, const ConvertTextToValueRequest& request) {
            return descriptor.valueOf(request.text());
        });

    serviceKnobs.serve<IsAssociatedLeafObjectRequest, IsAssociatedLeafObjectResponse>(
        target, kServiceName, "IsAssociatedLeafObject",
        [this](const IsAssociatedLeafObjectRequest& request, IsAssociatedLeafObjectResponse& response,
               PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // Only membership is tested, so an unknown object id simply answers false instead
                // of RESULT_NO_OBJECT.
                response.set_is_leaf(descriptor.associatedLeafObjects.count(request.object_id()) > 0);
            });
        });

    serviceKnobs.serve<GetModulationSourceObjectRequest, GetModulationSourceObjectResponse>(
        target, kServiceName, "GetModulationSourceObject",
        [this](const GetModulationSourceObjectRequest& request, GetModulationSourceObjectResponse& response,
               PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // An unknown source id answers RESULT_NO_OBJECT, the same result as an unknown
                // descriptor id, so a client cannot tell which of the two was missing.
                auto found = descriptor.modulationSources.find(request.source_id());
                if (found == descriptor.modulationSources.end()) {
                    response.set_result(RESULT_NO_OBJECT);
                    return;
                }
                response.set_object_id(found->second);
            });
        });

    serviceKnobs.serve<GetValueGroupRequest, GetValueGroupResponse>(
        target, kServiceName, "GetValueGroup",
        [this](const GetValueGroupRequest& request, GetValueGroupResponse& response, PublicationList&) {
            withDescriptor(request.value_descriptor_id(), response, [&](const SimulatedDescriptor& descriptor) {
                // Every value gets a group from the descriptor. There is no failure result here.
                response.set_value_group(descriptor.groupOf(request.value()));
            });
        });

    // The storage conversions share the wrong-parameter path: the descriptor returns no value for
    // input it cannot convert.
    serveConversion<ConvertValueToStorageRequest, ConvertValueToStorageResponse>(
        target, "ConvertValueToStorage",
        [](const SimulatedDescriptor& descriptor, const ConvertValueToStorageRequest& request) {
            return descriptor.toStorage(request.value());
        });

    serveConversion<ConvertValueFromStorageRequest, ConvertValueFromStorageResponse>(
        target, "ConvertValueFromStorage",
        [](const SimulatedDescriptor& descriptor, const ConvertValueFromStorageRequest& request) {
            return descriptor.fromStorage(request.value());
        });
}

// Overwrites silently. Clients learn of the change only if they ask again.
void SimulatedParameterDescriptorService::setDescriptor(std::int64_t descriptorId, const SimulatedDescriptor& descriptor)
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptors[descriptorId] = descriptor;
}

// Erasing an id that is not stored does nothing. Later requests for it answer RESULT_NO_OBJECT.
void SimulatedParameterDescriptorService::removeDescriptor(std::int64_t descriptorId)
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptors.erase(descriptorId);
}

// The default descriptors are removed as well, so every id answers RESULT_NO_OBJECT until
// descriptors are set again.
void SimulatedParameterDescriptorService::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptors.clear();
}

void SimulatedParameterDescriptorService::changeDescriptor(std::int64_t descriptorId,
                                                           const SimulatedDescriptor& descriptor)
{
    std::lock_guard<std::mutex> lock(mutex);
    descriptors[descriptorId] = descriptor;
    // The publication is made while the lock is held, so concurrent changes publish in the same
    // order in which they were stored.
    if (instrument != nullptr)
        instrument->publish(Publications::parameterDescriptorChanged(descriptorId));
}

// The result is a copy, so the caller can keep it after the lock is released and later changes do
// not affect it.
std::optional<SimulatedDescriptor> SimulatedParameterDescriptorService::descriptor(std::int64_t descriptorId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = descriptors.find(descriptorId);
    if (found == descriptors.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> SimulatedParameterDescriptorService::textOf(std::int64_t descriptorId,
                                                                       const Value& value) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = descriptors.find(descriptorId);
    if (found == descriptors.end())
        return std::nullopt;
    // nullopt comes either from an unknown id or from the descriptor having no text for the value.
    // Callers cannot tell these two cases apart.
    return found->second.textOf(value);
}

void SimulatedParameterDescriptorService::setExtraDigests(int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Negative counts are clamped: setExtraDigests(-3) stores 0, which turns the surplus entries
    // off.
    extraDigests = std::max(count, 0);
}

} // namespace Pelmora::Simulator
