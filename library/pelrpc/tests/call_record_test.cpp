/*
 * Tests the call record, the one-shot event and the closure helpers. The parameterized cases fix
 * the text that rpc::to_string and rpc_error::what share: "status: " and the status name, then the
 * application error code in parentheses only for APPLICATION_ERROR, then ": " and the text only
 * when the text is non-empty. Other tests cover a fresh record's defaults, the sign extension of
 * the 32-bit deadline, set_failed overriding the status, waiting on a record signalled from
 * another thread, an event releasing every waiter, and which closures delete themselves.
 */
#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"
#include "pelrpc/sync_event.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <thread>

namespace {

// One row of the text table; name becomes the test-name suffix, so each must be unique and form a
// valid identifier.
struct to_string_case {
    const char* name;
    pelrpc::status status;
    int application_error;
    const char* error_text;
    bool failed; // recorded through set_failed before the status is set
    const char* expected;
};

class CallRecordText : public testing::TestWithParam<to_string_case> {};

TEST_P(CallRecordText, FormatsStatusCodeAndText)
{
    const to_string_case& c = GetParam();
    pelrpc::rpc call;
    // set_failed runs first because it forces APPLICATION_ERROR; the set_status that follows lets
    // rows such as OkWithText pair text with another status.
    if (c.failed)
        call.set_failed(c.application_error, c.error_text);
    call.set_status(c.status);
    EXPECT_EQ(call.to_string(), c.expected);
    // An error built from the record must produce exactly the same text as the record.
    const pelrpc::rpc_error error(call);
    EXPECT_STREQ(error.what(), c.expected);
}

// The rows trace the format rules. ApplicationErrorZero still prints "(0)", because the code is
// shown for APPLICATION_ERROR whatever its value. DeadlineHidesCode drops the recorded 7, because
// no other status shows a code. UnnamedStatus 9 has no name, so its text stops at "status: ".
INSTANTIATE_TEST_SUITE_P(
    Cases, CallRecordText,
    testing::Values(
        to_string_case{"Fresh", pelrpc::status::INACTIVE, 0, "", false, "status: INACTIVE"},
        to_string_case{"Ok", pelrpc::status::OK, 0, "", false, "status: OK"},
        to_string_case{"OkWithText", pelrpc::status::OK, 0, "note", true, "status: OK: note"},
        to_string_case{"ApplicationErrorZero", pelrpc::status::APPLICATION_ERROR, 0, "", true,
                       "status: APPLICATION_ERROR(0)"},
        to_string_case{"NotImplemented", pelrpc::status::APPLICATION_ERROR, -5, "Method Quit() not implemented.",
                       true, "status: APPLICATION_ERROR(-5): Method Quit() not implemented."},
        to_string_case{"InvalidMessage", pelrpc::status::APPLICATION_ERROR, -4, "", true,
                       "status: APPLICATION_ERROR(-4)"},
        to_string_case{"DeadlineHidesCode", pelrpc::status::DEADLINE_EXCEEDED, 7, "", true,
                       "status: DEADLINE_EXCEEDED"},
        to_string_case{"DeadlineKeepsText", pelrpc::status::DEADLINE_EXCEEDED, 7, "late", true,
                       "status: DEADLINE_EXCEEDED: late"},
        to_string_case{"UnnamedStatus", static_cast<pelrpc::status>(9), 0, "", false, "status: "}),
    [](const testing::TestParamInfo<to_string_case>& info) { return info.param.name; });

// A fresh record is INACTIVE, not ok, has code 0 and empty text, and has deadline -1, meaning
// none.
TEST(CallRecord, StartsInactiveWithoutDeadline)
{
    pelrpc::rpc call;
    EXPECT_EQ(call.get_status(), pelrpc::status::INACTIVE);
    EXPECT_FALSE(call.ok());
    EXPECT_EQ(call.get_application_error_code(), 0);
    EXPECT_EQ(call.get_error_message(), "");
    EXPECT_EQ(call.get_deadline_ms(), -1);
}

// INT_MIN has to come back as -2147483648; a zero-extended 32-bit value would read back as
// 2147483648.
TEST(CallRecord, DeadlineIsSignExtended)
{
    pelrpc::rpc call;
    call.set_deadline_ms(INT_MIN);
    EXPECT_EQ(call.get_deadline_ms(), static_cast<std::int64_t>(INT_MIN));
    call.set_deadline_ms(-1);
    EXPECT_EQ(call.get_deadline_ms(), -1);
    call.set_deadline_ms(INT_MAX);
    EXPECT_EQ(call.get_deadline_ms(), INT_MAX);
}

// set_failed applied after OK still wins, so a failure recorded late is never lost.
TEST(CallRecord, SetFailedOverridesAnyStatus)
{
    pelrpc::rpc call;
    call.set_status(pelrpc::status::OK);
    call.set_failed(-4, "");
    EXPECT_EQ(call.get_status(), pelrpc::status::APPLICATION_ERROR);
    EXPECT_EQ(call.get_application_error_code(), -4);
}

TEST(CallRecord, ErrorCarriesTheRecordsOutcomeAndCopies)
{
    pelrpc::rpc call;
    call.set_failed(-5, "Method Quit() not implemented.");
    const pelrpc::rpc_error error(call);
    const pelrpc::rpc_error copy(error);
    EXPECT_EQ(copy.get_status(), pelrpc::status::APPLICATION_ERROR);
    EXPECT_EQ(copy.get_application_error_code(), -5);
    EXPECT_EQ(copy.get_error_message(), "Method Quit() not implemented.");
    EXPECT_STREQ(copy.what(), "status: APPLICATION_ERROR(-5): Method Quit() not implemented.");
}

// The completer may signal before or after the first wait begins, and both orders must return 0;
// the second wait returns at once because the signal persists.
TEST(CallRecord, WaitReturnsAtOnceOnceSignalledAndAgain)
{
    pelrpc::rpc call;
    call.set_status(pelrpc::status::ACTIVE);
    std::thread completer([&] {
        call.set_status(pelrpc::status::OK);
        call.signal();
    });
    EXPECT_EQ(call.wait(), 0);
    completer.join();
    EXPECT_EQ(call.wait(), 0);
    EXPECT_TRUE(call.ok());
}

// Four threads block on one signal; the final wait on this thread returns immediately because the
// event stays signalled.
TEST(SyncEvent, ReleasesEveryWaiter)
{
    pelrpc::sync_event event;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { event.wait(); });
    event.signal();
    for (auto& waiter : waiters)
        waiter.join();
    event.wait();
}

// Resetting the owned pointer leaves a mark that shows the closure ran.
void release(std::unique_ptr<int>* owned, int* calls, int add)
{
    owned->reset();
    *calls += add;
}

void count(int* calls, int add, int times)
{
    *calls += add * times;
}

struct counter {
    int total = 0;
    void add(int amount) { total += amount; }
};

// Built directly with the flag true, the closure deletes itself after run; the shared pointer it
// holds as an argument lets the test observe that deletion.
TEST(Closure, OneShotRunsOnceAndDeletesItselfEvenWhenItsTargetIsDestroyed)
{
    auto owned = std::make_unique<int>(1);
    int calls = 0;
    auto tracked = std::make_shared<int>(0);
    // The shared pointer travels as an argument: the closure's deletion releases it.
    pelrpc::closure* once = new pelrpc::internal::function_closure_4<std::unique_ptr<int>*, int*, int, std::shared_ptr<int>>(
        [](std::unique_ptr<int>* o, int* c, int a, std::shared_ptr<int>) { release(o, c, a); }, true, &owned, &calls, 3,
        tracked);
    // Two owners: the local pointer and the closure's stored copy.
    EXPECT_EQ(tracked.use_count(), 2);
    once->run();
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(calls, 3);
    // The count falls to 1 only if run also destroyed the closure and its copy of the argument.
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(Closure, PermanentRunsEveryTimeAndStaysWithItsHolder)
{
    int calls = 0;
    // A permanent closure survives each run and is freed by its holder; two runs of 2 × 5 give 20.
    std::unique_ptr<pelrpc::closure> permanent(pelrpc::new_permanent_callback(&count, &calls, 2, 5));
    permanent->run();
    permanent->run();
    EXPECT_EQ(calls, 20);

    counter target;
    // Built with the flag false, the method closure stays alive, so two runs of add(4) give 8.
    std::unique_ptr<pelrpc::closure> method(
        new pelrpc::internal::method_closure_1<counter, int>(&target, &counter::add, false, 4));
    method->run();
    method->run();
    EXPECT_EQ(target.total, 8);
}

TEST(Closure, OneShotHelpersCallTheirTarget)
{
    int calls = 0;
    // The returned pointers are not kept; the test relies on one-shot closures freeing themselves
    // after run.
    pelrpc::new_callback(&count, &calls, 1, 3)->run();
    counter target;
    pelrpc::new_callback(&target, &counter::add, 6)->run();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(target.total, 6);
}

} // namespace
