/*
 * Runs service_generator as a protoc plugin, with PluginMain handling its I/O.
 */
#include "service_generator.h"

#include <google/protobuf/compiler/plugin.h>

int main(int argc, char* argv[])
{
    pelrpc::service_generator generator;
    return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
