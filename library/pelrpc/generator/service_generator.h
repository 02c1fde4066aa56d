#ifndef PELRPC_SERVICE_GENERATOR_H
#define PELRPC_SERVICE_GENERATOR_H

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace pelrpc {

// Writes <stem>.pelrpc.h and <stem>.pelrpc.cc beside protoc's own output:
// for every service a server half derived from pelrpc::service and a client
// stub X_Stub with an asynchronous and a synchronous form of every method.
class service_generator : public google::protobuf::compiler::CodeGenerator {
public:
    bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                  google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;

    std::uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

} // namespace pelrpc

#endif
