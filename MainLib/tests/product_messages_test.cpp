/*
 * Checks the generated ProductMessages code against what the instrument expects, without running
 * any RPC. It checks the file's package and the exact size of its serialized descriptor, the three
 * service methods with their request and response types in declared order, the wire bytes of each
 * request, and the UTF-8 check on the popup text. Everything goes through protobuf's generated
 * pool and its serialization.
 */
#include "ProductMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace NebuProtocolMessage::Marive8;

TEST(ProductMessages, DescriptorMatchesTheInstrumentsSchema)
{
    const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("ProductMessages.proto");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "NebuProtocolMessage.Marive8");
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    // Comparing the whole descriptor's encoded size catches changes to fields, names or options
    // that the package check alone would miss.
    EXPECT_EQ(proto.SerializeAsString().size(), 810u);
}

TEST(ProductMessages, ServiceMethodsInOrder)
{
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
        "NebuProtocolMessage.Marive8.ProductService");
    ASSERT_NE(service, nullptr);
    const char* const methods[][3] = {
        {"ShowPopupMessage", "ShowPopupMessageRequest", "ShowPopupMessageResponse"},
        {"PreventActivity", "PreventActivityRequest", "PreventActivityResponse"},
        {"Reboot", "RebootRequest", "RebootResponse"},
    };
    // The count is asserted first, so the loop never indexes past the three rows of the methods
    // table.
    ASSERT_EQ(service->method_count(), 3);
    for (int i = 0; i < service->method_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(service->method(i)->name(), methods[i][0]);
        EXPECT_EQ(service->method(i)->input_type()->name(), methods[i][1]);
        EXPECT_EQ(service->method(i)->output_type()->name(), methods[i][2]);
    }
}

TEST(ProductMessages, RequestsEncodeAsTheInstrumentReadsThem)
{
    PreventActivityRequest allow;
    allow.set_prevent(false);
    // A false flag is the field's default and encodes to no bytes at all, as the empty
    // RebootRequest below also does.
    EXPECT_EQ(allow.SerializeAsString(), "");

    PreventActivityRequest prevent;
    prevent.set_prevent(true);
    EXPECT_EQ(prevent.SerializeAsString(), std::string("\x08\x01", 2));

    ShowPopupMessageRequest popup;
    popup.set_text("Hi");
    popup.set_time_ms(1000);
    EXPECT_EQ(popup.SerializeAsString(), std::string("\x0A\x02Hi\x10\xE8\x07", 7));

    EXPECT_EQ(RebootRequest().SerializeAsString(), "");
}

TEST(ProductMessages, PopupTextMustBeValidUtf8)
{
    ShowPopupMessageRequest popup;
    // A string field whose bytes are not valid UTF-8 fails to parse, while a valid two-byte
    // sequence parses and is kept unchanged.
    EXPECT_FALSE(popup.ParseFromString(std::string("\x0A\x01\xFF", 3)));
    EXPECT_TRUE(popup.ParseFromString(std::string("\x0A\x02\xC3\xA9", 4)));
    EXPECT_EQ(popup.text(), "\xC3\xA9");
}

}  // namespace
