/*
 * Death tests for the runtime's fatal checks: waiting on a record that was never sent, passing a
 * record whose status is not INACTIVE, and asking a generated service for the request prototype of
 * another service's method. Each action runs inside uncaught, so the fatal exception escapes a
 * noexcept function and ends the child process. EXPECT_DEATH then matches the logged CHECK text.
 */
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pelrpc_testing;

namespace {

// A fatal check raises the protocol library's fatal exception after logging;
// where nothing catches it, as on the runtime's own threads, the process ends.
template <class Action>
void uncaught(Action action) noexcept
{
    action();
}

class FatalChecks : public testing::Test {
protected:
    // The threadsafe style runs each death test in a freshly executed copy of the test binary
    // instead of a plain fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalChecks, WaitOnARecordThatWasNeverSent)
{
    EXPECT_DEATH(uncaught([] {
                     pelrpc::rpc call;
                     call.wait();
                 }),
                 "CHECK failed: \\(status\\) != \\(status::INACTIVE\\): Request must be sent before calling wait\\(\\)");
}

TEST_F(FatalChecks, CallWithARecordThatIsNotFresh)
{
    EXPECT_DEATH(uncaught([] {
                     connected_stub runtime;
                     pelrpc::rpc call;
                     // Any status other than INACTIVE makes the record unusable for a new call; OK
                     // is enough to trip the stub's check.
                     call.set_status(pelrpc::status::OK);
                     pelrpc_test::AddResponse response;
                     runtime.stub.Add(add_request(1, 2), &response, &call, nullptr);
                 }),
                 "CHECK failed: \\(rpc_->get_status\\(\\)\\) == \\(status::INACTIVE\\): ");
}

TEST_F(FatalChecks, ServiceGivenAMethodOfAnotherService)
{
    EXPECT_DEATH(uncaught([] {
                     pelrpc_test::ClientService service;
                     // The descriptor belongs to Inspector, not ClientService, so ClientService's
                     // prototype lookup has no case for it and aborts with the message below.
                     const auto* foreign = pelrpc_test::Inspector::descriptor()->method(3);
                     service.GetRequestPrototype(foreign);
                 }),
                 "Bad method index; this should never happen.");
}

} // namespace
