// The simulated sound library against a raw peer, and the canned replies
// that any method of any service can be given.
#include "SimulatorTesting.h"

#include "simulator/SimulatedSoundLibrary.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Pelmora::Simulator;
using namespace NebuProtocolMessage;

// kFactory is the uuid of the only collection SetUp installs, and kUnknown is a uuid of the same
// length that no collection has; both are built with an explicit length of 16 because they contain
// zero bytes.
const std::string kFactory("Nebu\x00\x00\x00\x00\x00\x03\x00\x00\x01\x00\x00\x00", 16);
const std::string kUnknown("Nebu\x00\x00\x00\x00\x00\x03\x00\x00\x63\x00\x00\x00", 16);

constexpr const char* kService = SimulatedSoundLibrary::kServiceName;

// Builds the request message that call() sends as it is; preloadRequest serializes it for
// exchange() and the expected-answer tables.
SetCollectionPreloadRequest preload(const std::string& uuid, bool flag)
{
    SetCollectionPreloadRequest request;
    request.set_collection_uuid(uuid);
    request.set_preload(flag);
    return request;
}

std::string preloadRequest(const std::string& uuid, bool flag)
{
    return preload(uuid, flag).SerializeAsString();
}

class SoundLibraryServiceTest : public Testing::InstrumentTest {
protected:
    // Each test starts with exactly one collection, named Factory, with its preload flag off, so
    // index 0 of collections() is always that collection.
    void SetUp() override
    {
        InstrumentTest::SetUp();
        library().setCollections({{"Factory", kFactory, false, 10, 20}});
    }

    SimulatedSoundLibrary& library() { return service<SimulatedSoundLibrary>(); }
};

TEST_F(SoundLibraryServiceTest, SetCollectionPreloadStoresTheFlagAndPublishesIt)
{
    auto response = peer->call<SetCollectionPreloadResponse>(kService, "SetCollectionPreload", preload(kFactory, true));
    EXPECT_EQ(response.result(), RESULT_OK);
    EXPECT_TRUE(library().collections().at(0).preload);

    const auto published = peer->nextMessage();
    // The preload change is published under object id 1, together with the collection's uuid and
    // the new flag.
    EXPECT_EQ(published.object_id(), 1);
    ASSERT_EQ(published.server_message_type_case(), ServerPublishMessage::kSoundLibraryCollectionPreloadChanged);
    EXPECT_EQ(published.sound_library_collection_preload_changed().uuid(), kFactory);
    EXPECT_TRUE(published.sound_library_collection_preload_changed().preload());
}

// The refused request must neither publish anything nor change the stored flag.
TEST_F(SoundLibraryServiceTest, AnUnknownCollectionIsRefusedWithoutAPublication)
{
    expectAnswers(kService, {{"unknown collection", "SetCollectionPreload", preloadRequest(kUnknown, true),
                              RESULT_NO_OBJECT, nullptr}});
    EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
    EXPECT_FALSE(library().collections().at(0).preload);
}

// Reply::response sends a whole response message, Reply::result sends only a result, and
// Reply::none sends no reply at all; a canned reply may even name a service the instrument does
// not otherwise have.
TEST_F(SoundLibraryServiceTest, ACannedReplyReplacesAnyMethodsAnswerUntilCleared)
{
    ExportAllResponse exported;
    exported.set_result(RESULT_FILE_IO_ERROR);
    exported.set_num_files_exported(7);
    instrument.setCannedReply(kService, "ExportAll", Reply::response(exported));
    instrument.setCannedReply(kService, "SetCollectionPreload", Reply::result(RESULT_WRONG_PARAMETER));
    instrument.setCannedReply("AnyService", "Negative", Reply::result(-3));
    instrument.setCannedReply(kService, "AddTag", Reply::none());

    ExportAllRequest folder;
    folder.set_folder_path("/Export");
    auto answer = peer->exchange(kService, "ExportAll", folder.SerializeAsString());
    ASSERT_TRUE(answer);
    ExportAllResponse read;
    ASSERT_TRUE(read.ParseFromString(answer->payload));
    // Both fields come from the canned message, not from any export done by the service.
    EXPECT_EQ(read.num_files_exported(), 7);
    EXPECT_EQ(read.result(), RESULT_FILE_IO_ERROR);

    // A canned result does the method's work no more: the flag stays.
    answer = peer->exchange(kService, "SetCollectionPreload", preloadRequest(kFactory, true));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Testing::resultOf(answer->payload), RESULT_WRONG_PARAMETER);
    EXPECT_FALSE(library().collections().at(0).preload);

    answer = peer->exchange("AnyService", "Negative", std::string());
    ASSERT_TRUE(answer);
    // A negative result still travels under an OK transport status; only the payload carries the
    // failure.
    EXPECT_EQ(answer->header.status(), pelrpc::rpc_response_header::OK);
    EXPECT_EQ(Testing::resultOf(answer->payload), -3);

    // Replies leave in the order of the requests: the first one back is the
    // one after the unanswered request.
    peer->send(77, kService, "AddTag");
    peer->send(78, kService, "ExportAll");
    answer = peer->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->eventId, 78u);

    // Clearing one method's canned reply leaves the other canned replies in place.
    instrument.clearCannedReply(kService, "SetCollectionPreload");
    answer = peer->exchange(kService, "SetCollectionPreload", preloadRequest(kFactory, true));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Testing::resultOf(answer->payload), RESULT_OK);
    EXPECT_TRUE(library().collections().at(0).preload);

    // Requests are recorded even when a canned reply answers them, so both SetCollectionPreload
    // calls are here and index 1 is the one made after clearing.
    const auto requests = instrument.requestsAs<SetCollectionPreloadRequest>(kService, "SetCollectionPreload");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].collection_uuid(), kFactory);
    EXPECT_TRUE(requests[1].preload());
}

} // namespace
