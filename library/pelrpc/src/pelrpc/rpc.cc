/*
 * Implements the call record, its exception, the one-shot sync_event and the monotonic clock. The
 * completing side stores the outcome, publishes the status with release ordering and calls signal.
 * A caller blocked in wait on the record's sync_event then reads that outcome. Status names in
 * messages come from the response header's protobuf enum.
 */
#include "pelrpc/rpc.h"

#include "pelrpc/sync_event.h"
#include "proto/pelrpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include <chrono>

namespace pelrpc {

namespace {

std::string status_name(status value)
{
    const auto* descriptor = rpc_response_header::status_code_descriptor();
    // A number that has no enum value yields an empty name instead of failing.
    const auto* named = descriptor->FindValueByNumber(static_cast<int>(value));
    return named ? named->name() : std::string();
}

} // namespace

rpc::rpc() : sync_event_(std::make_unique<sync_event>()) {}

rpc::~rpc() = default;

void rpc::set_failed(std::int32_t application_error, const std::string& message)
{
    // Message and code are written before the status, so a reader that acquires APPLICATION_ERROR
    // sees both.
    error_message_ = message;
    application_error_code_ = application_error;
    set_status(status::APPLICATION_ERROR);
}

std::string rpc::to_string() const
{
    const status current = get_status();
    // APPLICATION_ERROR with code 7 and message "bad" gives "status: APPLICATION_ERROR(7): bad".
    std::string text = "status: " + status_name(current);
    if (current == status::APPLICATION_ERROR)
        text += "(" + std::to_string(application_error_code_) + ")";
    if (!error_message_.empty())
        text += ": " + error_message_;
    return text;
}

int rpc::wait()
{
    // Nothing would ever signal a call that was never sent, so instead of blocking for ever the
    // process aborts.
    if (get_status() == status::INACTIVE)
        GOOGLE_LOG(FATAL) << "CHECK failed: (status) != (status::INACTIVE): "
                          << "Request must be sent before calling wait()";
    sync_event_->wait();
    return 0;
}

void rpc::signal()
{
    sync_event_->signal();
}

rpc_error::rpc_error(const rpc& call)
    : std::runtime_error(call.to_string()),
      status_(call.get_status()),
      error_message_(call.get_error_message()),
      application_error_code_(call.get_application_error_code())
{
}

void sync_event::signal()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // ready_ never goes back to false, so a wait that starts after the signal returns at once.
    ready_ = true;
    condition_.notify_all();
}

void sync_event::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and a signal that arrived before the wait began.
    condition_.wait(lock, [this] { return ready_; });
}

std::uint64_t clock_ms()
{
    // steady_clock never runs backward, so deadlines measured with it are unaffected by changes to
    // the wall clock.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace pelrpc
