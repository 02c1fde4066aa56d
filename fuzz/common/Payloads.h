/*
 * Registers the callback that tells ProtoMutator which message type a bytes field of an input
 * holds, so that field is mutated as that message. For Answer.response, the full method name in
 * the method field is looked up, and its output type is used. For Request.payload, the service and
 * method fields are joined and looked up under two packages, and the input type is used. Any other
 * field, or a method not found, yields null, and the mutator then changes the bytes raw.
 */
#pragma once

#ifdef PELMORA_FUZZ_LIBFUZZER
#include "ProtoMutator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#endif

#include <string>

namespace PelmoraFuzz {

// Tells the mutator the message type inside the payload fields of the
// inputs: an answer's response is its method's output, a request's payload
// its method's input. Does nothing in the replay build.
inline void registerAnswerPayloads()
{
#ifdef PELMORA_FUZZ_LIBFUZZER
    ProtoMutator::setPayloadType([](const google::protobuf::Message& parent,
                                    const google::protobuf::FieldDescriptor& field) -> const google::protobuf::Message* {
        const auto* pool = google::protobuf::DescriptorPool::generated_pool();
        const auto* type = parent.GetDescriptor();
        const auto* reflection = parent.GetReflection();
        const google::protobuf::MethodDescriptor* method = nullptr;
        bool input = false;
        if (type->full_name() == "PelmoraFuzz.Answer" && field.name() == "response") {
            method = pool->FindMethodByName(reflection->GetString(parent, type->FindFieldByName("method")));
        } else if (type->full_name() == "PelmoraFuzz.Request" && field.name() == "payload") {
            const std::string name = reflection->GetString(parent, type->FindFieldByName("service")) + "."
                                     + reflection->GetString(parent, type->FindFieldByName("method"));
            // The first package in which the name resolves wins; the second is tried only while
            // method is still null.
            for (const char* package : {"NebuProtocolMessage.", "NebuProtocolMessage.Marive8."})
                if (method == nullptr)
                    method = pool->FindMethodByName(package + name);
            input = true;
        }
        if (method == nullptr)
            return nullptr;
        return google::protobuf::MessageFactory::generated_factory()->GetPrototype(
            input ? method->input_type() : method->output_type());
    });
#endif
}

} // namespace PelmoraFuzz
