// The performance mixer's feedback ids, kept from the publications under
// object id 1.
#include "SessionFixture.h"

#include "API/Client/RemotePerformanceMixerFeedback.h"

#include "simulator/Publications.h"

namespace SessionTest {
namespace {

namespace Publications = Pelmora::Simulator::Publications;

// Collects each delivered list under the mutex. received returns a copy, so the test thread can
// read while the client thread may still be appending.
class FeedbackRecorder : public Pelmora::RemotePerformanceMixerFeedback::Listener {
public:
    void performanceMixerFeedbackChanged(const std::vector<std::int64_t>& ids) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lists.push_back(ids);
    }
    std::vector<std::vector<std::int64_t>> received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lists;
    }

private:
    // Mutable so that the const received() can lock it.
    mutable std::mutex mutex;
    std::vector<std::vector<std::int64_t>> lists;
};

using MixerFeedbackTest = SessionFixture;

TEST_F(MixerFeedbackTest, KeepsTheLatestListInOrderAndIgnoresOtherPublications)
{
    connectAndSubscribe(*client);
    auto* feedback = client->getMixerFeedback();
    ASSERT_NE(feedback, nullptr);
    // A freshly connected session has no feedback ids yet.
    EXPECT_TRUE(feedback->getFeedbackObjectIds().empty());
    FeedbackRecorder recorder;
    feedback->addListener(&recorder);

    instrument.publish(Publications::performanceMixerFeedback({5, 5, 7}));
    // A sound-library publication must not reach this listener. That is why exactly three lists
    // are awaited from four publications.
    instrument.publish(Publications::soundsAdded({1, 2}));
    // An empty list is still delivered as its own change, not skipped.
    instrument.publish(Publications::performanceMixerFeedback({}));
    instrument.publish(Publications::performanceMixerFeedback({11}));
    ASSERT_TRUE(waitUntil([&] { return recorder.received().size() == 3; }));

    auto lists = recorder.received();
    // The duplicate 5 and the order are kept as published.
    EXPECT_EQ(lists[0], (std::vector<std::int64_t>{5, 5, 7}));
    EXPECT_TRUE(lists[1].empty());
    EXPECT_EQ(lists[2], std::vector<std::int64_t>{11});
    // The getter holds only the latest list, not an accumulation of all of them.
    EXPECT_EQ(feedback->getFeedbackObjectIds(), std::vector<std::int64_t>{11});
    feedback->removeListener(&recorder);

    client->disconnect();
    // Disconnecting drops the feedback object, so the getter returns null until the next connect.
    EXPECT_EQ(client->getMixerFeedback(), nullptr);
    ASSERT_EQ(connect(*client), 0);
    // The feedback object from the new connection starts empty, without the 11 from before.
    EXPECT_TRUE(client->getMixerFeedback()->getFeedbackObjectIds().empty());
}

} // namespace
} // namespace SessionTest
