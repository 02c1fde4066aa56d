// The application client's calls for objects addressed by path: the
// program of a track and the object state in files on the instrument.
#include "ObjectSessionFixture.h"

#include "API/Client/AppClient.h"

namespace ObjectTest {
namespace {

namespace NP = NebuProtocolMessage;

// Each test gets a fresh simulated instrument with the default services and an application client
// whose calls have a 20-second deadline. Connecting is left to the tests, so that they can check
// behaviour before a connect.
class AppClientObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pelmora::Simulator::installDefaultServices(instrument);
        instrument.startOnLoopback();
        app->setDefaultTimeout(20000);
    }

    // The client is released before the instrument stops, the reverse of the order in SetUp.
    void TearDown() override
    {
        app.reset();
        instrument.stop();
    }

    Pelmora::Simulator::SimulatedObjectService& objects()
    {
        return *instrument.findService<Pelmora::Simulator::SimulatedObjectService>();
    }

    // The empty string means that no product is expected.
    int connect() { return app->connect("app test", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""); }

    Pelmora::Simulator::Instrument instrument;
    std::unique_ptr<Pelmora::AppClient> app = std::make_unique<Pelmora::AppClient>();
};

TEST_F(AppClientObjectsTest, TrackProgramIsFoundByItsPath)
{
    // Before any connect and before the nodes exist, the lookup gives a null id.
    EXPECT_TRUE(app->getTrackProgramID(3).isNull());
    std::int64_t parent = Defaults::kRootId;
    // Builds the chain Current Performance, Tracks, 3 under the root. Each new node becomes the
    // parent of the next one.
    for (const char* name : {"Current Performance", "Tracks", "3"}) {
        Pelmora::Simulator::ObjectNode node;
        node.name = name;
        parent = objects().addObject(parent, node, std::nullopt, true);
    }
    Pelmora::Simulator::ObjectNode program;
    program.name = "Program";
    const std::int64_t programId = objects().addObject(parent, program, std::nullopt, true);

    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(app->getTrackProgramID(3), Pelmora::ObjectId(programId));
    // The lookup asks GetID for a path made of the node names, each preceded by "|".
    EXPECT_EQ(instrument.requests("ObjectService", "GetID").back().as<NP::GetIDRequest>().object_path(),
              "|Current Performance|Tracks|3|Program");
    // No node exists for track 4, so the lookup again gives a null id.
    EXPECT_TRUE(app->getTrackProgramID(4).isNull());
}

TEST_F(AppClientObjectsTest, ObjectStateGoesToAFileAndBack)
{
    // Without a connect there is no stub to call.
    EXPECT_FALSE(app->writeToFile(nullptr, "/Programs/a.state"));
    ASSERT_EQ(connect(), 0);
    ObjectPtr program = app->getObjectByPath("|marivelle|Program");

    EXPECT_TRUE(app->writeToFile(program.get(), "/Programs/a.state"));
    const auto written = instrument.requests("ObjectService", "WriteToFile").back().as<NP::WriteToFileRequest>();
    EXPECT_EQ(written.file_path(), "/Programs/a.state");
    EXPECT_FALSE(written.has_object_path());
    // The simulated service now holds a file under the requested path.
    EXPECT_EQ(objects().files().count("/Programs/a.state"), 1u);

    EXPECT_TRUE(app->readFromFile(program.get(), "/Programs/a.state"));
    // Reading a file that was never written fails.
    EXPECT_FALSE(app->readFromFile(program.get(), "/Programs/missing.state"));
    // A forced file error makes the write fail, whatever object is passed.
    objects().knobs().setForcedResult("WriteToFile", NP::RESULT_FILE_IO_ERROR);
    EXPECT_FALSE(app->writeToFile(nullptr, "/Programs/b.state"));

    // Still sent on the stub of the last connect when no session runs.
    app->disconnect();
    // Once the forced result is cleared, a write after disconnect succeeds again.
    objects().knobs().clearForcedResults();
    EXPECT_TRUE(app->writeToFile(nullptr, "/Programs/c.state"));
}

} // namespace
} // namespace ObjectTest
