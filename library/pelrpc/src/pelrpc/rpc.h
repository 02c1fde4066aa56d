#ifndef PELRPC_RPC_H
#define PELRPC_RPC_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace pelrpc {

class sync_event;

// Values of rpc_response_header.status_code; CANCELLED and TERMINATED are
// never produced by a server answer seen through the channel.
enum class status : std::int32_t {
    OK = 0,
    INACTIVE = 1,
    ACTIVE = 2,
    CANCELLED = 3,
    APPLICATION_ERROR = 4,
    DEADLINE_EXCEEDED = 5,
    TERMINATED = 6,
};

// The record of exactly one call: a fresh record goes to one channel call,
// the transport fills in the outcome and signals the waiting caller.
class rpc {
public:
    rpc();
    ~rpc();
    rpc(const rpc&) = delete;
    rpc& operator=(const rpc&) = delete;

    status get_status() const { return status_.load(std::memory_order_acquire); }
    bool ok() const { return get_status() == status::OK; }
    const std::string& get_error_message() const { return error_message_; }
    std::int32_t get_application_error_code() const { return application_error_code_; }
    std::int64_t get_deadline_ms() const { return deadline_ms_; }

    // -1 means no deadline; set it before the call is sent.
    void set_deadline_ms(std::int32_t deadline_ms) { deadline_ms_ = deadline_ms; }

    void set_failed(std::int32_t application_error, const std::string& message);
    void set_status(status new_status) { status_.store(new_status, std::memory_order_release); }

    std::string to_string() const;

    // Blocks until the call has completed; the deadline is what bounds it.
    int wait();

    // Wakes every waiter; called by the transport once the outcome is stored.
    void signal();

private:
    // The completing thread writes the outcome before signal(); the caller
    // reads it after wait() or in its completion closure, so no lock is needed.
    std::atomic<status> status_{status::INACTIVE};
    std::string error_message_;
    std::int32_t application_error_code_ = 0;
    std::int64_t deadline_ms_ = -1; // the caller's alone: read when the call is sent
    std::unique_ptr<sync_event> sync_event_;
};

// Thrown by the synchronous form of a stub method when the call did not end OK.
class rpc_error : public std::runtime_error {
public:
    explicit rpc_error(const rpc& call);

    status get_status() const { return status_; }
    const std::string& get_error_message() const { return error_message_; }
    std::int32_t get_application_error_code() const { return application_error_code_; }

private:
    status status_;
    std::string error_message_;
    std::int32_t application_error_code_;
};

// Thrown when a request cannot be serialized; nothing has been sent then.
class invalid_message_error : public std::runtime_error {
public:
    explicit invalid_message_error(const std::string& text) : std::runtime_error(text) {}
};

// Milliseconds of a monotonic clock; only differences are meaningful.
std::uint64_t clock_ms();

} // namespace pelrpc

#endif
