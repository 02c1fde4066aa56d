// The simulated sound library against a raw peer, and the canned replies
// that any method of any service can be given.
#include "SimulatorTesting.h"

#include "simulator/SimulatedSoundLibrary.h"

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace Pelmora::Simulator;
using namespace NebuProtocolMessage;
using namespace std::chrono_literals;

const std::string kFactory("Nebu\x00\x00\x00\x00\x00\x03\x00\x00\x01\x00\x00\x00", 16);
const std::string kUnknown("Nebu\x00\x00\x00\x00\x00\x03\x00\x00\x63\x00\x00\x00", 16);

std::string preloadRequest(const std::string& uuid, bool preload)
{
    SetCollectionPreloadRequest request;
    request.set_collection_uuid(uuid);
    request.set_preload(preload);
    return request.SerializeAsString();
}

class SoundLibraryServiceTest : public Testing::InstrumentTest {
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        library().setCollections({{"Factory", kFactory, false, 10, 20}});
    }

    SimulatedSoundLibrary& library() { return service<SimulatedSoundLibrary>(); }
};

TEST_F(SoundLibraryServiceTest, SetCollectionPreloadStoresTheFlagAndPublishesIt)
{
    auto response = peer->call<SetCollectionPreloadResponse>(SimulatedSoundLibrary::kServiceName,
                                                             "SetCollectionPreload", [] {
                                                                 SetCollectionPreloadRequest request;
                                                                 request.set_collection_uuid(kFactory);
                                                                 request.set_preload(true);
                                                                 return request;
                                                             }());
    EXPECT_EQ(response.result(), RESULT_OK);
    EXPECT_TRUE(library().collections().at(0).preload);

    const auto published = peer->nextMessage();
    EXPECT_EQ(published.object_id(), 1);
    ASSERT_EQ(published.server_message_type_case(), ServerPublishMessage::kSoundLibraryCollectionPreloadChanged);
    EXPECT_EQ(published.sound_library_collection_preload_changed().uuid(), kFactory);
    EXPECT_TRUE(published.sound_library_collection_preload_changed().preload());
}

TEST_F(SoundLibraryServiceTest, AnUnknownCollectionIsRefusedWithoutAPublication)
{
    expectAnswers(SimulatedSoundLibrary::kServiceName,
                  {{"unknown collection", "SetCollectionPreload", preloadRequest(kUnknown, true), RESULT_NO_OBJECT,
                    nullptr}});
    EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
    EXPECT_FALSE(library().collections().at(0).preload);
}

TEST_F(SoundLibraryServiceTest, ACannedReplyReplacesAnyMethodsAnswerUntilCleared)
{
    ExportAllResponse exported;
    exported.set_result(RESULT_FILE_IO_ERROR);
    exported.set_num_files_exported(7);
    instrument.setCannedReply(SimulatedSoundLibrary::kServiceName, "ExportAll", Reply::response(exported));
    instrument.setCannedReply(SimulatedSoundLibrary::kServiceName, "SetCollectionPreload",
                              Reply::result(RESULT_WRONG_PARAMETER));
    instrument.setCannedReply("AnyService", "Negative", Reply::result(-3));
    instrument.setCannedReply(SimulatedSoundLibrary::kServiceName, "AddTag", Reply::none());

    ExportAllRequest folder;
    folder.set_folder_path("/Export");
    auto answer = peer->exchange(SimulatedSoundLibrary::kServiceName, "ExportAll", folder.SerializeAsString());
    ASSERT_TRUE(answer);
    ExportAllResponse read;
    ASSERT_TRUE(read.ParseFromString(answer->payload));
    EXPECT_EQ(read.num_files_exported(), 7);
    EXPECT_EQ(read.result(), RESULT_FILE_IO_ERROR);

    // A canned result does the method's work no more: the flag stays.
    answer = peer->exchange(SimulatedSoundLibrary::kServiceName, "SetCollectionPreload",
                            preloadRequest(kFactory, true));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Testing::resultOf(answer->payload), RESULT_WRONG_PARAMETER);
    EXPECT_FALSE(library().collections().at(0).preload);

    answer = peer->exchange("AnyService", "Negative", std::string());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status(), pelrpc::rpc_response_header::OK);
    EXPECT_EQ(Testing::resultOf(answer->payload), -3);

    peer->send(77, SimulatedSoundLibrary::kServiceName, "AddTag");
    EXPECT_FALSE(peer->receive(300ms));

    instrument.clearCannedReply(SimulatedSoundLibrary::kServiceName, "SetCollectionPreload");
    answer = peer->exchange(SimulatedSoundLibrary::kServiceName, "SetCollectionPreload",
                            preloadRequest(kFactory, true));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Testing::resultOf(answer->payload), RESULT_OK);
    EXPECT_TRUE(library().collections().at(0).preload);

    const auto requests = instrument.requestsAs<SetCollectionPreloadRequest>(SimulatedSoundLibrary::kServiceName,
                                                                             "SetCollectionPreload");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].collection_uuid(), kFactory);
    EXPECT_TRUE(requests[1].preload());
}

} // namespace
