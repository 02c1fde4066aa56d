#include "API/Client/DeletedAtShutdown.h"
#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/HandlerThread.h"
#include "Bonjour/ServiceBrowser.h"
#include "DiscoveryTesting.h"
#include "FakeDnsSd.h"
#include "RecordingDelegates.h"

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Ends the process-wide "Bonjour" thread, so it has an executable of its own.
namespace DiscoveryTest {
namespace {

using Kind = FakeOperation::Kind;

// An operation of the test's own, so that the test can let go of it on a
// thread of its choosing without any lock of the wrapper held.
class WatchedOperation : public Bonjour::ProcessResultHandler {
public:
    explicit WatchedOperation(std::atomic<std::thread::id>& destroyedOn)
        : destroyedOn(destroyedOn)
    {
    }

    ~WatchedOperation() override
    {
        deallocateServiceRef();
        destroyedOn = std::this_thread::get_id();
    }

private:
    std::atomic<std::thread::id>& destroyedOn;
};

void DNSSD_API ignoreBrowseReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
    const char*, const char*, void*)
{
}

// While the thread's deletion is under way it may still be processing any
// operation it watches: one let go of on another thread in that time must
// be handed to it, not destroyed where it was let go of.
TEST(BonjourThreadShutdown, OperationReleasedElsewhereDuringShutDownIsDestroyedByTheThread)
{
    FakeDnsSd fake;

    struct HoldingDelegate : RecordingBrowserDelegate {
        void didFindService(Bonjour::ServiceBrowser* owner, Bonjour::Service* service, bool moreComing) override
        {
            RecordingBrowserDelegate::didFindService(owner, service, moreComing);
            bonjourThread = std::this_thread::get_id();
            entered = true;
            // Keeps the thread busy until its deletion has begun and the
            // test has let go of its operation meanwhile.
            windowOpen = waitUntil([this] { return thread->threadShouldExit(); }, 10000ms);
            waitUntil([this] { return released.load(); }, 10000ms);
        }

        Bonjour::ProcessResultHandler::HandlerThread* thread = nullptr;
        std::atomic<std::thread::id> bonjourThread;
        std::atomic<bool> entered { false };
        std::atomic<bool> windowOpen { false };
        std::atomic<bool> released { false };
    } delegate;

    Bonjour::ServiceBrowser browser;
    browser.setDelegate(&delegate);
    browser.searchForServices("_nebu-synth._tcp", "local.");
    FakeOperation* browse = fake.waitForOperation(Kind::browse);
    ASSERT_NE(browse, nullptr);
    delegate.thread = Bonjour::ProcessResultHandler::HandlerThread::existingInstance();
    ASSERT_NE(delegate.thread, nullptr);

    std::atomic<std::thread::id> destroyedOn;
    boost::intrusive_ptr<WatchedOperation> watched(new WatchedOperation(destroyedOn));
    Bonjour::DnsSdLibrary::functions().browse(
        &watched->serviceRef, 0, 0, "_other._tcp", "local.", &ignoreBrowseReply, nullptr);
    ASSERT_TRUE(watched->start());

    fake.add(browse, "During shut-down");
    ASSERT_TRUE(waitUntil([&] { return delegate.entered.load(); }, 5000ms));
    std::thread shuttingDown([] { Pelmora::DeletedAtShutdown::deleteAll(); });
    ASSERT_TRUE(waitUntil([&] { return delegate.windowOpen.load(); }, 10000ms));

    watched.reset();
    delegate.released = true;
    shuttingDown.join();

    EXPECT_EQ(destroyedOn.load(), delegate.bonjourThread.load());
    browser.stop();
}

} // namespace
} // namespace DiscoveryTest
