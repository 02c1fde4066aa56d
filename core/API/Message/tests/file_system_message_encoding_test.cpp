/*
 * Tests that file-system request and response messages encode to the exact protobuf bytes listed
 * for each case. Each case pairs a builder for a filled message with its expected bytes, and all
 * cases go to wire::checkEncoding. A second test builds file trees of a chosen depth to show the
 * parser's nesting limit.
 */
#include "API/Message/FileSystemMessages.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using wire::make;

TEST(FileSystemMessageEncoding, MessagesEncodeAsTheServerExpects)
{
    // Fields left at their defaults are not written, so a zero offset and an empty buffer add no
    // bytes. An empty response therefore encodes to nothing.
    const wire::EncodingCase cases[] = {
        {"write at offset 0 with an empty buffer carries only the path",
         [] { return make<WriteFileRequest>([](auto& m) { m.set_file_path("/a"); }); }, {0x0A, 0x02, '/', 'a'}},
        {"write a chunk",
         [] {
             // The offset 131072 is 2^17, which needs three varint bytes: 0x80, 0x80, 0x08.
             return make<WriteFileRequest>([](auto& m) {
                 m.set_file_path("/a");
                 m.set_file_offset_bytes(131072);
                 m.set_buffer(std::string("\x00\xFF", 2));
             });
         },
         {0x0A, 0x02, '/', 'a', 0x10, 0x80, 0x80, 0x08, 0x1A, 0x02, 0x00, 0xFF}},
        {"recursive delete",
         [] {
             // The 23-character path gives the length byte 0x17, and true encodes as the single
             // value byte 0x01.
             return make<DeleteFileRequest>([](auto& m) {
                 m.set_file_path("/Updater/CurrentUpdater");
                 m.set_recursive(true);
             });
         },
         {0x0A, 0x17, '/', 'U', 'p', 'd', 'a', 't', 'e', 'r', '/', 'C', 'u', 'r', 'r', 'e', 'n', 't', 'U', 'p', 'd', 'a',
          't', 'e', 'r', 0x10, 0x01}},
        {"update started without text", [] { return make<StartSystemUpdateResponse>([](auto&) {}); }, {}},
        {"nested file nodes",
         [] {
             // Each child node is a length-prefixed message inside its parent, so the folder's
             // length covers the nested child as well.
             return make<GetFileListResponse>([](auto& m) {
                 auto* folder = m.add_file_node();
                 folder->set_name("d");
                 folder->set_is_folder(true);
                 folder->add_child_node()->set_name("f");
             });
         },
         {0x12, 0x0A, 0x0A, 0x01, 'd', 0x10, 0x01, 0x1A, 0x03, 0x0A, 0x01, 'f'}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

// Nesting is bounded by the reader's recursion limit of 100 messages, so a
// hostile file list cannot exhaust the stack.
TEST(FileSystemMessageEncoding, FileTreesDeeperThanTheRecursionLimitAreRefused)
{
    // Builds a chain of depth nodes, each the only child of the previous one, with the name set
    // only on the deepest node.
    const auto nested = [](int depth) {
        GetFileListResponse response;
        auto* node = response.add_file_node();
        for (int i = 1; i < depth; ++i)
            node = node->add_child_node();
        node->set_name("leaf");
        return response.SerializeAsString();
    };
    GetFileListResponse parsed;
    // 99 nested nodes stay within the parser's limit and 101 go past it, so the test brackets the
    // limit on both sides.
    EXPECT_TRUE(parsed.ParseFromString(nested(99)));
    EXPECT_FALSE(parsed.ParseFromString(nested(101)));
}

}  // namespace
