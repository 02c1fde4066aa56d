/*
 * Checks that the header schema is registered as proto/pelrpc.proto, and pins the encoded size of
 * its descriptor so size-changing edits fail here.
 */
#include "proto/pelrpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

TEST(HeaderSchema, RegistersUnderItsName)
{
    const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("proto/pelrpc.proto");
    ASSERT_NE(file, nullptr);
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    EXPECT_EQ(proto.SerializeAsString().size(), 572u);
}
