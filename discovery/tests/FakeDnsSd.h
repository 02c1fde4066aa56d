#pragma once

#include "Bonjour/DnsSdLibrary.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DiscoveryTest {

// One DNS-SD operation as the fake library saw it start. Its socket becomes
// readable when a reply is queued; processing the result runs one reply.
struct FakeOperation {
    enum class Kind { browse, resolve, registration };

    Kind kind = Kind::browse;
    DNSServiceFlags flags = 0;
    uint32_t interfaceIndex = 0;
    std::string name;
    std::string type;
    std::string domain;
    bool hostGiven = false;
    std::string host;
    uint16_t portNetworkOrder = 0;
    bool txtPointerNull = true;
    std::vector<std::uint8_t> txt;

    DNSServiceBrowseReply browseReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    DNSServiceRegisterReply registerReply = nullptr;
    void* context = nullptr;

    int threadSide = -1;
    int testSide = -1;
    bool deallocated = false; // guarded by the fake's mutex
    std::deque<std::function<void(FakeOperation&)>> pendingReplies; // guarded by the fake's mutex
};

// A DNS-SD library that the tests drive: operations are recorded, and the
// replies a test queues are delivered through the real "Bonjour" thread.
class FakeDnsSd {
public:
    using Clock = std::chrono::steady_clock;

    // Installs itself as the library the wrapper calls.
    FakeDnsSd();
    // Waits until every operation is deallocated (failing the test if one is
    // not) and uninstalls itself.
    ~FakeDnsSd();

    FakeDnsSd(const FakeDnsSd&) = delete;
    FakeDnsSd& operator=(const FakeDnsSd&) = delete;

    // Waits for the n-th (from 0) live operation of a kind, optionally of
    // one instance name; null after the time-out.
    FakeOperation* waitForOperation(FakeOperation::Kind kind, const std::string& name = {}, int index = 0,
        int timeoutMs = 5000);

    int countOperations(FakeOperation::Kind kind, const std::string& name = {}) const;
    int countLiveOperations() const;
    bool isDeallocated(const FakeOperation* operation) const;

    // Replies, queued on the operation and delivered by the "Bonjour" thread.
    void browseReply(FakeOperation* browse, DNSServiceFlags flags, const std::string& name,
        const std::string& type = "_nebu-synth._tcp.", const std::string& domain = "local.",
        DNSServiceErrorType error = kDNSServiceErr_NoError);
    void add(FakeOperation* browse, const std::string& name, bool moreComing = false);
    // Adds of every name in one processing of the socket, so that they come
    // within microseconds of each other however slow the machine is.
    void addAtOnce(FakeOperation* browse, const std::vector<std::string>& names);
    void remove(FakeOperation* browse, const std::string& name, bool moreComing = false);
    void browseError(FakeOperation* browse, DNSServiceErrorType error);

    void resolveReply(FakeOperation* resolve, const std::string& host, uint16_t port,
        std::vector<std::uint8_t> txt = {});
    void resolveError(FakeOperation* resolve, DNSServiceErrorType error);

    void registerReply(FakeOperation* registration, DNSServiceErrorType error);

    void queue(FakeOperation* operation, std::function<void(FakeOperation&)> reply);

    // Waits until every queued reply has been delivered.
    bool waitUntilDelivered(int timeoutMs = 5000);

    Clock::time_point lastDeliveryTime() const;
    int deliveredCount() const;

    // The library's entry points; they route to the installed fake.
    static const Bonjour::DnsSdFunctions& functions();

private:
    friend struct FakeEntryPoints;

    FakeOperation* startOperation(std::unique_ptr<FakeOperation> operation);
    void processResult(FakeOperation* operation);
    void deallocate(FakeOperation* operation);

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<FakeOperation>> operations; // guarded by mutex
    int queuedCount = 0; // guarded by mutex
    int delivered = 0; // guarded by mutex
    Clock::time_point lastDelivery; // guarded by mutex
    const FakeOperation* delivering = nullptr; // guarded by mutex
};

} // namespace DiscoveryTest
