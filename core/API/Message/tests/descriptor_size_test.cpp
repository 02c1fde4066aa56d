#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// The instrument's server was built from the same schema files; a serialized
// descriptor of another size means a name, number, order, import or option
// differs from what the server speaks.
struct DescriptorSize {
    const char* file;
    std::size_t bytes;
};

const DescriptorSize kDescriptorSizes[] = {
    {"API/Message/ObjectMessages.proto", 11981},
    {"API/Message/FileSystemMessages.proto", 2480},
    {"API/Message/ParameterDescriptorMessages.proto", 4316},
    {"Parameter/ControlTaper.proto", 392},
    {"API/Client/ParameterDescriptorRemapping.proto", 621},
    {"Parameter/ParameterDescriptor.proto", 661},
    {"API/Message/UndoMessages.proto", 1804},
    {"API/Message/EventMessages.proto", 784},
    {"API/Message/SoundLibraryMessages.proto", 14598},
};

TEST(DescriptorSize, EachFileMatchesTheServersSchema)
{
    for (const auto& expected : kDescriptorSizes) {
        SCOPED_TRACE(expected.file);
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(expected.file);
        ASSERT_NE(file, nullptr);
        google::protobuf::FileDescriptorProto proto;
        file->CopyTo(&proto);
        EXPECT_EQ(proto.SerializeAsString().size(), expected.bytes);
    }
}

}  // namespace
