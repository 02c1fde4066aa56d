/*
 * Tests HostProbe against real loopback sockets. It first checks the blocking probe alone for
 * open, refused, dotted-name and empty hosts. It then checks the threaded probe: a single answer
 * delivered on the message thread, refusal of a second start while one is running, reuse after an
 * answer, and no answer after the probe is destroyed.
 */
#include "HostProbe.h"

#include "TestSupport/MessageLoop.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <optional>

// Whether the rebooted instrument's port takes connections, found out away
// from the message thread, against real sockets on loopback.

namespace {

using Pelmora::Marivelle::HostProbe;
using Pelmora::Testing::pumpMessagesFor;
using Pelmora::Testing::pumpMessagesUntil;

// This bound lies far above the 200 ms connect time-out, so only a probe that never answers fails
// the wait.
constexpr std::chrono::milliseconds answerBound{20000};

// A port on loopback that takes connections and never accepts them.
struct Listener {
    // Port 0 lets the system pick a free port. Connects complete through the listen backlog even
    // though nothing ever accepts them.
    Poco::Net::ServerSocket socket{Poco::Net::SocketAddress("127.0.0.1", 0)};
    int port() const { return socket.address().port(); }
};

// A loopback port on which nothing listens.
int closedPort()
{
    Listener gone;
    const int port = gone.port();
    // Closing the listener leaves a port that was free a moment ago, so connects to it are
    // refused.
    gone.socket.close();
    return port;
}

TEST(HostProbeTest, AnOpenPortAnswersTrueAndAnyOtherFalse)
{
    Listener open;
    struct Case {
        const char* what;
        std::string host;
        int port;
        bool portOpen;
    };
    const Case cases[] = {
        {"listening", "127.0.0.1", open.port(), true},
        {"the name as discovery reports it, with its final dot", "localhost.", open.port(), true},
        {"refusing", "127.0.0.1", closedPort(), false},
        {"no host", "", open.port(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostProbe::portTakesConnections(c.host, c.port, HostProbe::connectTimeoutMs), c.portOpen);
    }
}

TEST(HostProbeTest, AnswersOnTheMessageThreadOneProbeAtATime)
{
    Listener open;
    HostProbe probe;
    std::optional<bool> answer;
    bool onMessageThread = false;
    const auto record = [&](bool portOpen) {
        answer = portOpen;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    };
    ASSERT_TRUE(probe.start("127.0.0.1", open.port(), record));
    EXPECT_TRUE(probe.isRunning());
    // The answer is posted through callAsync, so it cannot arrive before messages are pumped.
    EXPECT_FALSE(answer) << "answered before the message loop ran";
    EXPECT_FALSE(probe.start("127.0.0.1", open.port(), record));
    ASSERT_TRUE(pumpMessagesUntil([&] { return answer.has_value(); }, answerBound));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(onMessageThread);
    EXPECT_FALSE(probe.isRunning());

    answer.reset();
    ASSERT_TRUE(probe.start("127.0.0.1", closedPort(), record));
    ASSERT_TRUE(pumpMessagesUntil([&] { return answer.has_value(); }, answerBound));
    EXPECT_FALSE(*answer);
}

TEST(HostProbeTest, AProbeDestroyedBeforeItsAnswerNeverAnswers)
{
    Listener open;
    bool answered = false;
    auto probe = std::make_unique<HostProbe>();
    ASSERT_TRUE(probe->start("127.0.0.1", open.port(), [&](bool) { answered = true; }));
    // Destroying the probe marks it abandoned and joins its thread. When the posted answer runs
    // during the 300 ms of pumping, it finds the probe abandoned and returns without calling the
    // answer.
    probe.reset();
    pumpMessagesFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered);
}

} // namespace
