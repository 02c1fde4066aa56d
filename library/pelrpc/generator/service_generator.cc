#include "service_generator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cctype>
#include <map>
#include <memory>

namespace pelrpc {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;
using google::protobuf::io::Printer;

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string stem_of(const FileDescriptor* file)
{
    const std::string& name = file->name();
    const std::string suffix = ".proto";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    return name;
}

std::string namespace_of(const FileDescriptor* file)
{
    return replace_all(file->package(), ".", "::");
}

// The C++ name protoc gives a message: nested types joined with "_".
std::string class_name(const Descriptor* message)
{
    const std::string& package = message->file()->package();
    std::string relative = message->full_name();
    if (!package.empty())
        relative = relative.substr(package.size() + 1);
    const std::string ns = namespace_of(message->file());
    return (ns.empty() ? "::" : "::" + ns + "::") + replace_all(relative, ".", "_");
}

std::string guard_of(const std::string& stem)
{
    std::string guard;
    for (char c : stem)
        guard += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
    return guard + "_PELRPC_H";
}

void open_namespace(Printer& out, const std::string& ns)
{
    if (!ns.empty())
        out.Print("namespace $ns$ {\n\n", "ns", ns);
}

void close_namespace(Printer& out, const std::string& ns)
{
    if (!ns.empty())
        out.Print("} // namespace $ns$\n", "ns", ns);
}

std::map<std::string, std::string> method_variables(const MethodDescriptor* method)
{
    return {
        {"method", method->name()},
        {"index", std::to_string(method->index())},
        {"request", class_name(method->input_type())},
        {"response", class_name(method->output_type())},
    };
}

void print_header_service(Printer& out, const ServiceDescriptor* service)
{
    out.Print("class $name$ : public ::pelrpc::service {\n"
              "public:\n"
              "    $name$() = default;\n"
              "    ~$name$() override;\n"
              "    $name$(const $name$&) = delete;\n"
              "    $name$& operator=(const $name$&) = delete;\n"
              "\n"
              "    static const ::google::protobuf::ServiceDescriptor* descriptor();\n"
              "\n"
              "    const ::google::protobuf::ServiceDescriptor* GetDescriptor() override;\n"
              "    const ::google::protobuf::Message& GetRequestPrototype(\n"
              "        const ::google::protobuf::MethodDescriptor* method) const override;\n"
              "    const ::google::protobuf::Message& GetResponsePrototype(\n"
              "        const ::google::protobuf::MethodDescriptor* method) const override;\n"
              "    void call_method(const ::google::protobuf::MethodDescriptor* method,\n"
              "                     const ::google::protobuf::Message& request,\n"
              "                     std::unique_ptr<::pelrpc::reply_channel> reply) override;\n"
              "\n",
              "name", service->name());
    for (int i = 0; i < service->method_count(); ++i)
        out.Print(method_variables(service->method(i)),
                  "    virtual void $method$(const $request$& request, ::pelrpc::reply<$response$> reply);\n");
    out.Print("};\n\n");

    out.Print("class $name$_Stub {\n"
              "public:\n"
              "    $name$_Stub(::pelrpc::rpc_channel* channel, bool owns_channel);\n"
              "    $name$_Stub(::pelrpc::rpc_channel* channel, const std::string& service_name, bool owns_channel);\n"
              "    explicit $name$_Stub(std::unique_ptr<::pelrpc::rpc_channel> channel);\n"
              "    ~$name$_Stub();\n"
              "    $name$_Stub(const $name$_Stub&) = delete;\n"
              "    $name$_Stub& operator=(const $name$_Stub&) = delete;\n"
              "\n"
              "    ::pelrpc::rpc_channel* channel() const { return channel_; }\n"
              "\n",
              "name", service->name());
    for (int i = 0; i < service->method_count(); ++i)
        out.Print(method_variables(service->method(i)),
                  "    void $method$(const $request$& request, $response$* response, ::pelrpc::rpc* rpc,\n"
                  "        ::pelrpc::closure* done);\n"
                  "    void $method$(const $request$& request, $response$* response, std::int32_t deadline_ms);\n");
    out.Print("\n"
              "private:\n"
              "    ::pelrpc::rpc_channel* channel_;\n"
              "    std::string service_name_;\n"
              "    bool owns_channel_;\n"
              "};\n\n");
}

void print_source_service(Printer& out, const ServiceDescriptor* service)
{
    std::map<std::string, std::string> vars = {
        {"name", service->name()},
        {"file", service->file()->name()},
        {"index", std::to_string(service->index())},
    };
    out.Print(vars,
              "$name$::~$name$() = default;\n"
              "\n"
              "const ::google::protobuf::ServiceDescriptor* $name$::descriptor()\n"
              "{\n"
              "    static const ::google::protobuf::ServiceDescriptor* const kept = [] {\n"
              "        const ::google::protobuf::FileDescriptor* file =\n"
              "            ::google::protobuf::DescriptorPool::generated_pool()->FindFileByName(\"$file$\");\n"
              "        GOOGLE_CHECK(file != NULL);\n"
              "        return file->service($index$);\n"
              "    }();\n"
              "    return kept;\n"
              "}\n"
              "\n"
              "const ::google::protobuf::ServiceDescriptor* $name$::GetDescriptor()\n"
              "{\n"
              "    return descriptor();\n"
              "}\n"
              "\n");

    for (const char* kind : {"Request", "Response"}) {
        const bool request = std::string(kind) == "Request";
        out.Print("const ::google::protobuf::Message& $name$::Get$kind$Prototype(\n"
                  "    const ::google::protobuf::MethodDescriptor* method) const\n"
                  "{\n"
                  "    switch (method->index()) {\n",
                  "name", service->name(), "kind", kind);
        for (int i = 0; i < service->method_count(); ++i) {
            auto mv = method_variables(service->method(i));
            mv["type"] = request ? mv["request"] : mv["response"];
            out.Print(mv, "    case $index$:\n        return $type$::default_instance();\n");
        }
        out.Print("    default:\n"
                  "        GOOGLE_LOG(FATAL) << \"Bad method index; this should never happen.\";\n"
                  "        return *::google::protobuf::MessageFactory::generated_factory()->GetPrototype(\n"
                  "            method->$type$_type());\n"
                  "    }\n"
                  "}\n"
                  "\n",
                  "type", request ? "input" : "output");
    }

    out.Print(vars,
              "void $name$::call_method(const ::google::protobuf::MethodDescriptor* method,\n"
              "                         const ::google::protobuf::Message& request,\n"
              "                         std::unique_ptr<::pelrpc::reply_channel> reply)\n"
              "{\n"
              "    switch (method->index()) {\n");
    for (int i = 0; i < service->method_count(); ++i)
        out.Print(method_variables(service->method(i)),
                  "    case $index$:\n"
                  "        $method$(static_cast<const $request$&>(request), ::pelrpc::reply<$response$>(std::move(reply)));\n"
                  "        break;\n");
    out.Print("    default:\n"
              "        GOOGLE_LOG(FATAL) << \"Bad method index; this should never happen.\";\n"
              "        break;\n"
              "    }\n"
              "}\n"
              "\n");

    for (int i = 0; i < service->method_count(); ++i) {
        auto mv = method_variables(service->method(i));
        mv["name"] = service->name();
        out.Print(mv,
                  "void $name$::$method$(const $request$&, ::pelrpc::reply<$response$> reply)\n"
                  "{\n"
                  "    reply.fail(::pelrpc::rpc_response_header::METHOD_NOT_IMPLEMENTED, \"Method $method$() not implemented.\");\n"
                  "}\n"
                  "\n");
    }

    out.Print(vars,
              "$name$_Stub::$name$_Stub(::pelrpc::rpc_channel* channel, bool owns_channel)\n"
              "    : channel_(channel), service_name_($name$::descriptor()->name()), owns_channel_(owns_channel)\n"
              "{\n"
              "}\n"
              "\n"
              "$name$_Stub::$name$_Stub(::pelrpc::rpc_channel* channel, const std::string& service_name,\n"
              "                         bool owns_channel)\n"
              "    : channel_(channel), service_name_(service_name), owns_channel_(owns_channel)\n"
              "{\n"
              "}\n"
              "\n"
              "$name$_Stub::$name$_Stub(std::unique_ptr<::pelrpc::rpc_channel> channel)\n"
              "    : channel_(channel.release()), service_name_($name$::descriptor()->name()), owns_channel_(true)\n"
              "{\n"
              "}\n"
              "\n"
              "$name$_Stub::~$name$_Stub()\n"
              "{\n"
              "    if (owns_channel_)\n"
              "        delete channel_;\n"
              "}\n"
              "\n");

    for (int i = 0; i < service->method_count(); ++i) {
        auto mv = method_variables(service->method(i));
        mv["name"] = service->name();
        out.Print(mv,
                  "void $name$_Stub::$method$(const $request$& request, $response$* response, ::pelrpc::rpc* rpc,\n"
                  "    ::pelrpc::closure* done)\n"
                  "{\n"
                  "    channel_->call_method(service_name_, $name$::descriptor()->method($index$), request, response, rpc, done);\n"
                  "}\n"
                  "\n"
                  "void $name$_Stub::$method$(const $request$& request, $response$* response, std::int32_t deadline_ms)\n"
                  "{\n"
                  "    ::pelrpc::call_and_wait(*channel_, service_name_, $name$::descriptor()->method($index$), request, response,\n"
                  "                            deadline_ms);\n"
                  "}\n"
                  "\n");
    }
}

} // namespace

bool service_generator::Generate(const FileDescriptor* file, const std::string&,
                                 google::protobuf::compiler::GeneratorContext* context, std::string* error) const
{
    for (int s = 0; s < file->service_count(); ++s) {
        const ServiceDescriptor* service = file->service(s);
        for (int m = 0; m < service->method_count(); ++m) {
            const MethodDescriptor* method = service->method(m);
            if (method->client_streaming() || method->server_streaming()) {
                *error = service->name() + "." + method->name() + ": streaming methods are not supported";
                return false;
            }
        }
    }

    const std::string stem = stem_of(file);
    const std::string ns = namespace_of(file);
    const bool has_services = file->service_count() > 0;

    {
        std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(context->Open(stem + ".pelrpc.h"));
        Printer out(stream.get(), '$');
        out.Print("// Generated by protoc-gen-pelrpc from $file$. Do not edit.\n"
                  "#ifndef $guard$\n"
                  "#define $guard$\n"
                  "\n"
                  "#include \"$stem$.pb.h\"\n",
                  "file", file->name(), "guard", guard_of(stem), "stem", stem);
        if (has_services) {
            out.Print("#include \"pelrpc/service.h\"\n"
                      "\n"
                      "#include <cstdint>\n"
                      "#include <memory>\n"
                      "#include <string>\n"
                      "\n"
                      "namespace pelrpc {\n"
                      "class closure;\n"
                      "class rpc;\n"
                      "class rpc_channel;\n"
                      "} // namespace pelrpc\n"
                      "\n");
            open_namespace(out, ns);
            for (int s = 0; s < file->service_count(); ++s)
                print_header_service(out, file->service(s));
            close_namespace(out, ns);
        }
        out.Print("\n#endif\n");
    }

    {
        std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(context->Open(stem + ".pelrpc.cc"));
        Printer out(stream.get(), '$');
        out.Print("// Generated by protoc-gen-pelrpc from $file$. Do not edit.\n"
                  "#include \"$stem$.pelrpc.h\"\n",
                  "file", file->name(), "stem", stem);
        if (has_services) {
            out.Print("\n"
                      "#include \"pelrpc/rpc.h\"\n"
                      "#include \"pelrpc/rpc_channel.h\"\n"
                      "#include \"proto/pelrpc.pb.h\"\n"
                      "\n"
                      "#include <google/protobuf/descriptor.h>\n"
                      "#include <google/protobuf/message.h>\n"
                      "#include <google/protobuf/stubs/logging.h>\n"
                      "\n"
                      "#include <cstddef>\n"
                      "\n");
            open_namespace(out, ns);
            for (int s = 0; s < file->service_count(); ++s)
                print_source_service(out, file->service(s));
            close_namespace(out, ns);
        }
    }
    return true;
}

} // namespace pelrpc
