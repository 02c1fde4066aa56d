/*
 * Checks how the client turns each kind of reply into the outcome of the call, in both
 * asynchronous and synchronous form. call_answered_with runs one Add of 20 + 22 against a ROUTER
 * peer that answers with a list of reply builders. ReplyOutcome maps each well-formed or malformed
 * reply to a status, error code, error text and sum. DroppedReply sends a reply that must be
 * ignored, then a good one. The remaining tests cover deadlines, the synchronous form's exception,
 * where the asynchronous closure runs, and the event id sequence and seed.
 */
#include "test_support.h"

#include "pelrpc/connection_manager.h"

#include <gtest/gtest.h>

using namespace pelrpc_testing;

namespace {

// The code a call gets when the reply header or payload is missing or cannot be parsed; its error
// text stays empty.
constexpr int kInvalidMessage = -4;

struct outcome_case {
    const char* name;
    frames reply; // after [identity][empty][event id]
    pelrpc::status status;
    int application_error;
    const char* error_text;
    int sum;
};

std::string invalid_utf8_error_text()
{
    std::string bytes = error_header(4, -5, "ok");
    // Swapping the two bytes of "ok" for two others keeps the string's length prefix correct, so
    // only the text's content is bad.
    bytes.replace(bytes.size() - 2, 2, "\xc3\x28"); // the text is last on the wire
    return bytes;
}

std::string invalid_utf8_note()
{
    pelrpc_test::AddResponse response;
    response.set_sum(5);
    response.set_note("ok");
    std::string bytes = response.SerializeAsString();
    // Only the note's last byte changes, so the length prefix still matches and the message frames
    // correctly; only the text content is invalid.
    bytes[bytes.size() - 1] = '\xff'; // the note is last on the wire
    return bytes;
}

// Both forms of a call: the asynchronous one completes on a worker, the
// synchronous one (which every product stub uses) on the caller's thread.
enum class call_form { asynchronous, synchronous };

const char* form_name(call_form form)
{
    return form == call_form::asynchronous ? "Asynchronous" : "Synchronous";
}

struct call_result {
    pelrpc::status status;
    int application_error;
    std::string error_text;
    int sum;
};

// An Add of 20 + 22 whose request the peer answers with each reply in turn
// (after [identity][empty], each made from the request).
call_result call_answered_with(call_form form, const std::vector<std::function<frames(const frames&)>>& replies)
{
    connected_stub runtime;
    pelrpc_test::AddResponse response;
    // Starting at -1 shows whether the reply reached the response. OkWithEmptyPayload expects 0,
    // so an empty payload is still parsed into the response rather than leaving it untouched.
    response.set_sum(-1);
    auto answer = [&] {
        auto request = runtime.peer.receive();
        ASSERT_TRUE(request);
        for (const auto& reply : replies)
            runtime.peer.send(reply(*request));
    };
    if (form == call_form::asynchronous) {
        pelrpc::rpc call;
        call.set_deadline_ms(20000);
        runtime.stub.Add(add_request(20, 22), &response, &call, nullptr);
        // The asynchronous form returns with the call ACTIVE, before any reply exists, so this
        // thread can answer it.
        EXPECT_EQ(call.get_status(), pelrpc::status::ACTIVE);
        answer();
        call.wait();
        return {call.get_status(), call.get_application_error_code(), call.get_error_message(), response.sum()};
    }
    // The synchronous form blocks until the outcome, so the peer must answer from another thread.
    std::thread server(answer);
    // A call that returns without throwing keeps this OK result.
    call_result result{pelrpc::status::OK, 0, "", 0};
    try {
        runtime.stub.Add(add_request(20, 22), &response, 20000);
    } catch (const pelrpc::rpc_error& error) {
        result = {error.get_status(), error.get_application_error_code(), error.get_error_message(), 0};
    }
    server.join();
    // The sum is read only after the join, once the server thread can no longer touch anything.
    result.sum = response.sum();
    return result;
}

class ReplyOutcome : public testing::TestWithParam<std::tuple<outcome_case, call_form>> {};

TEST_P(ReplyOutcome, FillsTheRecord)
{
    const outcome_case& c = std::get<0>(GetParam());
    const call_result result = call_answered_with(
        std::get<1>(GetParam()), {[&c](const frames& request) { return reply_to(request, c.reply); }});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.application_error, c.application_error);
    EXPECT_EQ(result.error_text, c.error_text);
    // Failed cases give sum 0, and that value is never compared.
    if (c.status == pelrpc::status::OK) {
        EXPECT_EQ(result.sum, c.sum);
    }
}

// Each case runs in both forms and is named case plus form, such as OkAsynchronous. Every non-OK
// header status here, named or not, becomes APPLICATION_ERROR with the server's code and text.
// Frames after the payload are ignored, and a missing or unreadable header or payload gives
// kInvalidMessage.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyOutcome,
    testing::Combine(testing::Values(
        outcome_case{"Ok", {ok_header(), sum_payload(42)}, pelrpc::status::OK, 0, "", 42},
        outcome_case{"OkWithEmptyPayload", {ok_header(), ""}, pelrpc::status::OK, 0, "", 0},
        outcome_case{"OkWithExtraFrames", {ok_header(), sum_payload(7), "trailing"}, pelrpc::status::OK, 0, "", 7},
        outcome_case{"ApplicationError", {error_header(4, -5, "Method Add() not implemented."), ""},
                     pelrpc::status::APPLICATION_ERROR, -5, "Method Add() not implemented.", 0},
        outcome_case{"ServerDeadlineIsAnApplicationError", {error_header(5, 3, "too slow"), ""},
                     pelrpc::status::APPLICATION_ERROR, 3, "too slow", 0},
        outcome_case{"ServerCancelledIsAnApplicationError", {error_header(3, 0, ""), ""},
                     pelrpc::status::APPLICATION_ERROR, 0, "", 0},
        outcome_case{"UnnamedServerStatus", {error_header(9, 12, "odd")}, pelrpc::status::APPLICATION_ERROR, 12,
                     "odd", 0},
        outcome_case{"ErrorWithoutPayloadFrame", {error_header(4, -2, "no such service")},
                     pelrpc::status::APPLICATION_ERROR, -2, "no such service", 0},
        outcome_case{"NoHeader", {}, pelrpc::status::APPLICATION_ERROR, kInvalidMessage, "", 0},
        outcome_case{"HeaderDoesNotParse", {"\xff\xff\xff", sum_payload(1)}, pelrpc::status::APPLICATION_ERROR,
                     kInvalidMessage, "", 0},
        outcome_case{"HeaderErrorTextNotUtf8", {invalid_utf8_error_text(), ""},
                     pelrpc::status::APPLICATION_ERROR, kInvalidMessage, "", 0},
        outcome_case{"NoPayload", {ok_header()}, pelrpc::status::APPLICATION_ERROR, kInvalidMessage, "", 0},
        outcome_case{"PayloadDoesNotParse", {ok_header(), "\xff\xff\xff"}, pelrpc::status::APPLICATION_ERROR,
                     kInvalidMessage, "", 0},
        outcome_case{"PayloadStringNotUtf8", {ok_header(), invalid_utf8_note()}, pelrpc::status::APPLICATION_ERROR,
                     kInvalidMessage, "", 0}),
        testing::Values(call_form::asynchronous, call_form::synchronous)),
    [](const testing::TestParamInfo<std::tuple<outcome_case, call_form>>& info) {
        return std::string(std::get<0>(info.param).name) + form_name(std::get<1>(info.param));
    });

struct dropped_case {
    const char* name;
    std::function<frames(const frames& request)> reply;
};

// Each bad reply is followed by the right one: the call must end with the
// right one's content, which it could not if the bad one had been taken.
class DroppedReply : public testing::TestWithParam<std::tuple<dropped_case, call_form>> {};

TEST_P(DroppedReply, IsIgnored)
{
    const call_result result = call_answered_with(
        std::get<1>(GetParam()), {std::get<0>(GetParam()).reply, [](const frames& request) {
                                      return reply_to(request, {ok_header(), sum_payload(42)});
                                  }});
    ASSERT_EQ(result.status, pelrpc::status::OK);
    EXPECT_EQ(result.sum, 42);
}

std::string other_id(const std::string& id)
{
    // Adds one to the request's id and writes the result back as 8 raw bytes in native byte order.
    // This gives a well-formed id that matches no pending call.
    std::uint64_t value = event_id_of(id) + 1;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Every bad reply carries sum 13 where it has a payload at all, so taking it instead of the
// following good reply would show up as 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedReply,
    testing::Combine(testing::Values(
        dropped_case{"FirstFrameNotEmpty",
                     [](const frames& r) { return frames{r[0], "x", r[2], ok_header(), sum_payload(13)}; }},
        dropped_case{"NothingAfterEmptyFrame", [](const frames& r) { return frames{r[0], ""}; }},
        dropped_case{"UnknownEventId",
                     [](const frames& r) { return frames{r[0], "", other_id(r[2]), ok_header(), sum_payload(13)}; }},
        dropped_case{"SevenByteEventId",
                     [](const frames& r) { return frames{r[0], "", r[2].substr(0, 7), ok_header(), sum_payload(13)}; }},
        dropped_case{"NineByteEventId",
                     [](const frames& r) { return frames{r[0], "", r[2] + "x", ok_header(), sum_payload(13)}; }},
        dropped_case{"SingleGarbageFrame", [](const frames& r) { return frames{r[0], "\x01\x02\x03garbage"}; }}),
        testing::Values(call_form::asynchronous, call_form::synchronous)),
    [](const testing::TestParamInfo<std::tuple<dropped_case, call_form>>& info) {
        return std::string(std::get<0>(info.param).name) + form_name(std::get<1>(info.param));
    });

TEST(Deadline, NoReplyInTimeEndsTheCallAndTheLateReplyIsDropped)
{
    connected_stub runtime;
    // The call gets a 50 ms deadline, and the peer receives the request but never answers it.
    add_in_flight add(runtime, 50);
    ASSERT_TRUE(add.request);
    add.call.wait();
    EXPECT_EQ(add.call.get_status(), pelrpc::status::DEADLINE_EXCEEDED);
    EXPECT_EQ(add.call.to_string(), "status: DEADLINE_EXCEEDED");

    // This late reply still carries the expired call's event id.
    runtime.peer.send(reply_to(*add.request, {ok_header(), sum_payload(13)}));
    // A later call gets its own reply, and the late one touched nothing.
    pelrpc_test::AddResponse next;
    std::thread server([&] {
        auto second = runtime.peer.receive();
        ASSERT_TRUE(second);
        runtime.peer.send(reply_to(*second, {ok_header(), sum_payload(42)}));
    });
    runtime.stub.Add(add_request(2, 2), &next, 20000);
    server.join();
    EXPECT_EQ(next.sum(), 42);
    // The expired call's response is still 0, so the late reply was not parsed into it.
    EXPECT_EQ(add.response.sum(), 0);
    EXPECT_EQ(add.call.get_status(), pelrpc::status::DEADLINE_EXCEEDED);
}

TEST(Deadline, ZeroOrNegativeExpiresAtOnceButTheRequestIsStillSent)
{
    // INT32_MIN checks that the most negative deadline also expires at once rather than landing in
    // the future.
    for (int deadline : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(deadline);
        connected_stub runtime;
        pelrpc_test::AddResponse response;
        try {
            runtime.stub.Add(add_request(1, 1), &response, deadline);
            ADD_FAILURE() << "no error";
        } catch (const pelrpc::rpc_error& error) {
            EXPECT_EQ(error.get_status(), pelrpc::status::DEADLINE_EXCEEDED);
        }
        // The call has already failed, yet the request still reaches the peer.
        EXPECT_TRUE(runtime.peer.receive());
    }
}

TEST(SynchronousForm, ThrowsTheRecordsOutcome)
{
    connected_stub runtime;
    std::thread server([&] {
        auto request = runtime.peer.receive();
        ASSERT_TRUE(request);
        runtime.peer.send(reply_to(*request, {error_header(4, -5, "Method Quit() not implemented."), ""}));
    });
    pelrpc_test::QuitResponse response;
    try {
        runtime.stub.Quit(pelrpc_test::QuitRequest(), &response, 20000);
        ADD_FAILURE() << "no error";
    } catch (const pelrpc::rpc_error& error) {
        EXPECT_EQ(error.get_status(), pelrpc::status::APPLICATION_ERROR);
        EXPECT_EQ(error.get_application_error_code(), -5);
        EXPECT_EQ(error.get_error_message(), "Method Quit() not implemented.");
        // what() formats the outcome as the status name, the code in parentheses, then the
        // message.
        EXPECT_STREQ(error.what(), "status: APPLICATION_ERROR(-5): Method Quit() not implemented.");
    }
    server.join();
}

TEST(AsynchronousForm, ClosureRunsOnAWorkerAfterTheOutcomeIsFinal)
{
    connected_stub runtime;
    pelrpc::rpc call;
    call.set_deadline_ms(20000);
    completion done(&call);
    pelrpc_test::AddResponse response;
    runtime.stub.Add(add_request(20, 22), &response, &call, &done);
    auto request = runtime.peer.receive();
    ASSERT_TRUE(request);
    runtime.peer.send(reply_to(*request, {ok_header(), sum_payload(42)}));

    ASSERT_TRUE(done.wait());
    // Completion records the thread it ran on, the status it saw and how often it ran; here it
    // must be a worker, not this thread.
    EXPECT_NE(done.thread(), std::this_thread::get_id());
    EXPECT_EQ(done.status_seen(), pelrpc::status::OK);
    EXPECT_EQ(response.sum(), 42);
    call.wait();
    // Waiting on the record after the closure has run is allowed, and the closure still ran
    // exactly once.
    EXPECT_EQ(done.runs(), 1);
}

TEST(AsynchronousForm, ExpiryAlsoRunsTheClosure)
{
    connected_stub runtime;
    pelrpc::rpc call;
    call.set_deadline_ms(10);
    completion done(&call);
    pelrpc_test::AddResponse response;
    runtime.stub.Add(add_request(1, 1), &response, &call, &done);
    // Nobody answers, so only the 10 ms expiry can run the closure.
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.status_seen(), pelrpc::status::DEADLINE_EXCEEDED);
    EXPECT_NE(done.thread(), std::this_thread::get_id());
}

TEST(EventIds, ConsecutiveRequestsFollowTheSequence)
{
    connected_stub runtime;
    std::uint64_t previous = 0;
    for (int i = 0; i < 5; ++i) {
        pelrpc::rpc call;
        // A zero deadline ends each call at once, but the request is still sent, so its event id
        // can be read.
        call.set_deadline_ms(0);
        pelrpc_test::AddResponse response;
        runtime.stub.Add(add_request(i, i), &response, &call, nullptr);
        auto request = runtime.peer.receive();
        ASSERT_TRUE(request);
        const std::uint64_t id = event_id_of(request->at(2));
        EXPECT_LT(id, pelrpc::internal::kEventIdModulus);
        if (i > 0) {
            EXPECT_EQ(id, pelrpc::internal::next_event_id(previous));
        }
        previous = id;
        call.wait();
    }
}

struct event_id_case {
    std::uint64_t state;
    std::uint64_t next;
};

TEST(EventIds, Arithmetic)
{
    // The first rows show next_event_id doubling the state, and the comments reduce each product
    // modulo kEventIdModulus.
    const event_id_case cases[] = {
        {1, 2},
        {2, 4},
        {4, 8},
        {1ULL << 62, 165},                             // 2^63 exceeds the modulus by 165
        {(1ULL << 63) | 3, 6},                         // the top bit falls off in the shift
        {pelrpc::internal::kEventIdModulus - 1, 9223372036854775641ULL}, // 2 (m - 1) mod m = m - 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(pelrpc::internal::next_event_id(c.state), c.next) << c.state;
}

TEST(EventIds, SeedHoldsLowAddressBitsAndProcessId)
{
    const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x12345678ABCDEF01ULL));
    // The low 32 bits of the address, 0xABCDEF01, go into the top half and the process id 4242
    // into the bottom half.
    EXPECT_EQ(pelrpc::internal::event_id_seed(address, 4242), (0xABCDEF01ULL << 32) + 4242);
}

} // namespace
