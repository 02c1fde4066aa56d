/*
 * Turns a recorded request into readable text. It looks up the service and method in the process's
 * generated descriptor pool, then parses the payload into a new message of the method's input
 * type. If any lookup fails, only the plain "Service.Method" name is returned.
 */
#include "simulator/RequestRecord.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <memory>

namespace Pelmora::Simulator {

namespace {

constexpr const char* kSchemaPackage = "NebuProtocolMessage.";

const google::protobuf::ServiceDescriptor* findService(const std::string& name)
{
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    // The schema package prefix is tried first, so a bare name such as "ClientService" is found. A
    // name that is already qualified fails here and is found by the second lookup.
    if (const auto* service = pool->FindServiceByName(kSchemaPackage + name))
        return service;
    return pool->FindServiceByName(name);
}

} // namespace

std::string RequestRecord::describe() const
{
    std::string text = service + "." + method;
    const auto* serviceDescriptor = findService(service);
    if (serviceDescriptor == nullptr)
        return text;
    const auto* methodDescriptor = serviceDescriptor->FindMethodByName(method);
    if (methodDescriptor == nullptr)
        return text;
    const auto* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(methodDescriptor->input_type());
    if (prototype == nullptr)
        return text;
    std::unique_ptr<google::protobuf::Message> request(prototype->New());
    if (!request->ParseFromString(payload))
        return text + " <unreadable request>";
    return text + " {" + request->ShortDebugString() + "}";
}

} // namespace Pelmora::Simulator
