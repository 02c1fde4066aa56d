// Note and MIDI events sent through the event service.
#include "SessionFixture.h"

#include "API/Client/RemoteEventManager.h"
#include "API/Message/EventMessages.pb.h"

namespace SessionTest {
namespace {

using EventManagerTest = SessionFixture;

TEST_F(EventManagerTest, EventsGoOutAsGivenAndUnansweredOnesOnlyCostTheTimeout)
{
    // A return of 0 from connect means the session is up. The default timeout bounds how long each
    // call waits for a reply, which the timing check at the end relies on.
    ASSERT_EQ(connect(*client), 0);
    client->setDefaultTimeout(2000);
    auto* events = client->getEventManager();

    // The simulated instrument implements no EventService: every call is
    // answered with an error, which the manager swallows.
    events->noteOn(0, 0, 0);
    // The velocity of -1 is sent as given, and the NoteOff checks below read it back unchanged.
    events->noteOff(1, 60, -1);
    const std::uint8_t midi[] = {0x90, 0x3C, 0x7F};
    events->rawMidiMessage(midi, sizeof midi);
    // A length of 0 still sends a RawMidiMessage request, so two raw requests are recorded, not
    // one.
    events->rawMidiMessage(midi, 0);

    auto noteOn = instrument.requests("EventService", "NoteOn");
    ASSERT_EQ(noteOn.size(), 1u);
    // An all-zero NoteOn request serializes to no bytes, so the recorded payload is empty.
    EXPECT_TRUE(noteOn[0].payload.empty());

    auto noteOff = instrument.requests("EventService", "NoteOff");
    ASSERT_EQ(noteOff.size(), 1u);
    auto off = noteOff[0].as<NebuProtocolMessage::NoteOffRequest>();
    EXPECT_EQ(off.channel(), 1);
    EXPECT_EQ(off.note(), 60);
    EXPECT_EQ(off.velocity(), -1);

    auto raw = instrument.requests("EventService", "RawMidiMessage");
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].as<NebuProtocolMessage::RawMidiMessageRequest>().midi_message(), std::string("\x90\x3C\x7F", 3));
    // The zero-length MIDI message, like the all-zero NoteOn, arrives with an empty payload.
    EXPECT_TRUE(raw[1].payload.empty());

    // From here on, NoteOn requests get no answer at all, so the next noteOn blocks until the 2000
    // ms default timeout runs out.
    instrument.setNoReply("EventService", "NoteOn", true);
    auto start = std::chrono::steady_clock::now();
    events->noteOn(2, 64, 90);
    // 1900 ms rather than 2000 leaves slack for clock granularity while still proving that the
    // call waited out its timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

} // namespace
} // namespace SessionTest
