// Scripted behaviour of the simulated instrument, as the program reads it.
#include "simulator/Script.h"

#include "API/Message/ServerMessages.pb.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

using Pelmora::Simulator::Script;
using NebuProtocolMessage::ServerPublishMessage;

// Each line is read as a time, an action and its arguments; the comment line and the blank line
// give no step, so the seven lines give five steps in their written order.
TEST(SimulatorScriptTest, ReadsEveryKindOfStep)
{
    std::istringstream text(
        "# mixer then sounds\n"
        "\n"
        "100 publish object_id: 1 performance_mixer_feedback { feedback_object_id: 5 feedback_object_id: 7 }\n"
        "200 garbage 0b ad f0 0d\n"
        "300 silent on\n"
        "400 silent off\n"
        "500 quit\n");
    Script script = Script::parse(text);
    const auto& steps = script.steps();
    ASSERT_EQ(steps.size(), 5u);

    // The leading number of a line becomes the step's time, so the first step's at counts 100.
    EXPECT_EQ(steps[0].at.count(), 100);
    EXPECT_EQ(steps[0].action, Script::Action::Publish);
    ServerPublishMessage message;
    // A publish step keeps the message written after the action as its serialized bytes, which is
    // why parsing them back must give the object id and both feedback ids.
    ASSERT_TRUE(message.ParseFromString(steps[0].bytes));
    EXPECT_EQ(message.object_id(), 1);
    ASSERT_EQ(message.performance_mixer_feedback().feedback_object_id_size(), 2);
    EXPECT_EQ(message.performance_mixer_feedback().feedback_object_id(1), 7);

    EXPECT_EQ(steps[1].action, Script::Action::Garbage);
    // The hex pairs after garbage become raw bytes, one byte per pair, so four pairs give four
    // bytes.
    EXPECT_EQ(steps[1].bytes, std::string("\x0b\xad\xf0\x0d", 4));
    EXPECT_EQ(steps[2].action, Script::Action::SilentOn);
    EXPECT_EQ(steps[3].action, Script::Action::SilentOff);
    EXPECT_EQ(steps[4].action, Script::Action::Quit);
}

TEST(SimulatorScriptTest, RejectsFaultyLinesNamingTheLine)
{
    // In order: a time that is no number, a field the message lacks, an odd count of hex digits,
    // letters that are not hex, a silent argument other than on or off, and an unknown action.
    const char* faulty[] = {
        "soon publish server_ping {}",
        "10 publish no_such_field: 3",
        "10 garbage abc",
        "10 garbage zz",
        "10 silent maybe",
        "10 reboot",
    };
    for (const char* line : faulty) {
        std::istringstream text(std::string("# first\n") + line + "\n");
        try {
            Script::parse(text);
            // ADD_FAILURE rather than FAIL lets the loop go on to the remaining lines after one is
            // wrongly accepted.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("line 2"), std::string::npos) << error.what();
        }
    }
}

} // namespace
