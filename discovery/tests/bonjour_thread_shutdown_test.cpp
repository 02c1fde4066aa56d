#include "API/Client/DeletedAtShutdown.h"
#include "Bonjour/HandlerThread.h"
#include "Bonjour/ServiceBrowser.h"
#include "DiscoveryTesting.h"
#include "FakeDnsSd.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

#include <atomic>

// Ends the process-wide "Bonjour" thread, so it has an executable of its own.
namespace DiscoveryTest {
namespace {

using Kind = FakeOperation::Kind;

// A reply that lets go of its own browse while the thread is being shut
// down: the operation must still outlive the reply (the fake fails the test
// if it is deallocated during it) and be destroyed when the thread ends.
TEST(BonjourThreadShutdown, OperationReleasedByItsOwnReplyDuringShutDownOutlivesTheReply)
{
    FakeDnsSd fake;

    struct StopOnShutDownDelegate : RecordingBrowserDelegate {
        void didFindService(Bonjour::ServiceBrowser* owner, Bonjour::Service* service, bool moreComing) override
        {
            RecordingBrowserDelegate::didFindService(owner, service, moreComing);
            entered.store(true);
            stoppedOnShutDown = waitUntil([this] { return thread->threadShouldExit(); }, 10000ms);
            owner->stop();
        }

        Bonjour::ProcessResultHandler::HandlerThread* thread = nullptr;
        std::atomic<bool> entered { false };
        bool stoppedOnShutDown = false; // written on the "Bonjour" thread before it ends
    } delegate;

    Bonjour::ServiceBrowser browser;
    browser.setDelegate(&delegate);
    browser.searchForServices("_nebu-synth._tcp", "local.");
    FakeOperation* browse = fake.waitForOperation(Kind::browse);
    ASSERT_NE(browse, nullptr);
    delegate.thread = Bonjour::ProcessResultHandler::HandlerThread::existingInstance();
    ASSERT_NE(delegate.thread, nullptr);

    fake.add(browse, "During shut-down");
    ASSERT_TRUE(waitUntil([&] { return delegate.entered.load(); }, 5000ms));

    // Waits for the thread, and so for the reply, to end.
    Pelmora::DeletedAtShutdown::deleteAll();

    EXPECT_TRUE(delegate.stoppedOnShutDown);
    EXPECT_TRUE(fake.isDeallocated(browse));
    EXPECT_FALSE(browser.isSearching());
}

} // namespace
} // namespace DiscoveryTest
