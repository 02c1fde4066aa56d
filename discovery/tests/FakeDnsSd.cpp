/*
 * Stands in for the DNS-SD C library. It installs a table of function pointers, so the wrapper's
 * browse, resolve and register calls create recorded FakeOperation objects, each holding a Unix
 * socket pair. A test queues a reply closure on an operation, and queuing writes one byte to the
 * test end. When the handler thread sees the thread end readable it calls processResult, which
 * reads that byte and runs one queued closure, calling back the function the wrapper passed. One
 * mutex and one condition variable guard the operation list and the delivery counters, so tests
 * can wait for operations to start, for replies to be delivered and for operations to be
 * deallocated.
 */
#include "FakeDnsSd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

namespace DiscoveryTest {

namespace {

// The fake the static entry points forward to. It is atomic because entry points run on the
// handler thread while the test builds and destroys the fake. Null means none is installed, and
// start then refuses new operations.
std::atomic<FakeDnsSd*> installed { nullptr };

// The DNSServiceRef handed to the wrapper is the FakeOperation pointer itself, cast back and
// forth; there is no separate handle table.
FakeOperation* operationOf(DNSServiceRef ref)
{
    return reinterpret_cast<FakeOperation*>(ref);
}

DNSServiceRef refOf(FakeOperation* operation)
{
    return reinterpret_cast<DNSServiceRef>(operation);
}

} // namespace

// The function table: every entry forwards to the installed fake, and does
// nothing once none is installed, so a late deallocation stays harmless.
struct FakeEntryPoints {
    static int DNSSD_API sockFD(DNSServiceRef ref)
    {
        // Returns the end the wrapper watches, while the test writes to the other end. It reads
        // only the operation, so it answers even when no fake is installed.
        return ref != nullptr ? operationOf(ref)->threadSide : -1;
    }

    static DNSServiceErrorType DNSSD_API processResult(DNSServiceRef ref)
    {
        if (FakeDnsSd* fake = installed.load())
            fake->processResult(operationOf(ref));
        // Reports success in every case, even when no fake was installed or no reply was pending.
        return kDNSServiceErr_NoError;
    }

    static void DNSSD_API deallocate(DNSServiceRef ref)
    {
        if (FakeDnsSd* fake = installed.load(); fake != nullptr && ref != nullptr)
            fake->deallocate(operationOf(ref));
    }

    static DNSServiceErrorType DNSSD_API browse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
        const char* type, const char* domain, DNSServiceBrowseReply reply, void* context)
    {
        auto operation = describe(FakeOperation::Kind::browse, flags, interfaceIndex, "", type, domain, context);
        operation->browseReply = reply;
        return start(ref, std::move(operation));
    }

    static DNSServiceErrorType DNSSD_API resolve(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
        const char* name, const char* type, const char* domain, DNSServiceResolveReply reply, void* context)
    {
        auto operation = describe(FakeOperation::Kind::resolve, flags, interfaceIndex, name, type, domain, context);
        operation->resolveReply = reply;
        return start(ref, std::move(operation));
    }

    static DNSServiceErrorType DNSSD_API registerService(DNSServiceRef* ref, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* name, const char* type, const char* domain, const char* host,
        uint16_t portNetworkOrder, uint16_t txtLength, const void* txt, DNSServiceRegisterReply reply, void* context)
    {
        auto operation
            = describe(FakeOperation::Kind::registration, flags, interfaceIndex, name, type, domain, context);
        // Records whether host and txt were null apart from their contents, so a test can tell a
        // null pointer from an empty string or an empty record.
        operation->hostGiven = host != nullptr;
        operation->host = host != nullptr ? host : "";
        operation->portNetworkOrder = portNetworkOrder;
        operation->txtPointerNull = txt == nullptr;
        if (txt != nullptr)
            operation->txt.assign(static_cast<const std::uint8_t*>(txt), static_cast<const std::uint8_t*>(txt) + txtLength);
        operation->registerReply = reply;
        return start(ref, std::move(operation));
    }

    // Fills the fields the three kinds share; browse passes an empty name. The C strings are
    // copied into std::string, so none of them may be null.
    static std::unique_ptr<FakeOperation> describe(FakeOperation::Kind kind, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* name, const char* type, const char* domain, void* context)
    {
        auto operation = std::make_unique<FakeOperation>();
        operation->kind = kind;
        operation->flags = flags;
        operation->interfaceIndex = interfaceIndex;
        operation->name = name;
        operation->type = type;
        operation->domain = domain;
        operation->context = context;
        return operation;
    }

    // Follows the library's contract. With no fake installed, *ref is set to null and an error is
    // returned. Otherwise *ref points at the recorded operation, which the fake keeps owning.
    static DNSServiceErrorType start(DNSServiceRef* ref, std::unique_ptr<FakeOperation> operation)
    {
        FakeDnsSd* fake = installed.load();
        if (fake == nullptr) {
            *ref = nullptr;
            return kDNSServiceErr_NotInitialized;
        }
        *ref = refOf(fake->startOperation(std::move(operation)));
        return kDNSServiceErr_NoError;
    }
};

namespace {

// Positional initialisation, so the entries must stay in the member order of
// Bonjour::DnsSdFunctions.
const Bonjour::DnsSdFunctions fakeTable {
    &FakeEntryPoints::sockFD,
    &FakeEntryPoints::processResult,
    &FakeEntryPoints::deallocate,
    &FakeEntryPoints::browse,
    &FakeEntryPoints::resolve,
    &FakeEntryPoints::registerService,
};

// An empty name matches every instance of the kind, so waitForOperation(Kind::resolve) finds
// resolves of any name.
bool matches(const FakeOperation& operation, FakeOperation::Kind kind, const std::string& name)
{
    return operation.kind == kind && (name.empty() || operation.name == name);
}

} // namespace

const Bonjour::DnsSdFunctions& FakeDnsSd::functions()
{
    return fakeTable;
}

FakeDnsSd::FakeDnsSd()
{
    // The fake is stored before the table is handed over, so an entry point called as soon as the
    // table is set already finds it.
    installed.store(this);
    Bonjour::DnsSdLibrary::setFunctionsForTesting(&fakeTable);
}

FakeDnsSd::~FakeDnsSd()
{
    {
        std::unique_lock<std::mutex> guard(mutex);
        // Waits up to five seconds until every operation ever started is marked deallocated; each
        // deallocate notifies changed, which rechecks this predicate.
        const bool allDeallocated = changed.wait_for(guard, std::chrono::seconds(5), [this] {
            for (const auto& operation : operations)
                if (!operation->deallocated)
                    return false;
            return true;
        });
        EXPECT_TRUE(allDeallocated) << "an operation was never deallocated";
    }
    // Uninstalled only after the wait, so deallocations that arrive during it still reach the
    // fake; later calls through the table do nothing.
    installed.store(nullptr);
    Bonjour::DnsSdLibrary::setFunctionsForTesting(nullptr);
    // Closes the sockets of operations the wrapper never deallocated; deallocate has already
    // closed the others.
    for (const auto& operation : operations)
        if (!operation->deallocated) {
            close(operation->threadSide);
            close(operation->testSide);
        }
}

FakeOperation* FakeDnsSd::startOperation(std::unique_ptr<FakeOperation> operation)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        ADD_FAILURE() << "socketpair failed";
    // fds[0] goes to the wrapper's thread and fds[1] to the test. The pair is made before the lock
    // is taken, because only the list needs the mutex.
    operation->threadSide = fds[0];
    operation->testSide = fds[1];

    std::lock_guard<std::mutex> guard(mutex);
    operations.push_back(std::move(operation));
    changed.notify_all();
    // The pointer stays valid as the vector grows, because each operation lives in its own
    // unique_ptr.
    return operations.back().get();
}

FakeOperation* FakeDnsSd::waitForOperation(FakeOperation::Kind kind, const std::string& name, int index, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mutex);
    FakeOperation* found = nullptr;
    // Deallocated operations are skipped, so index counts only live matches. For example, with
    // resolves A (deallocated), B and C of one name, index 1 returns C. If the time-out passes
    // first, found stays null.
    changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const auto& operation : operations) {
            if (operation->deallocated || !matches(*operation, kind, name))
                continue;
            if (seen++ == index) {
                found = operation.get();
                return true;
            }
        }
        return false;
    });
    return found;
}

int FakeDnsSd::countOperations(FakeOperation::Kind kind, const std::string& name) const
{
    std::lock_guard<std::mutex> guard(mutex);
    int count = 0;
    for (const auto& operation : operations)
        if (matches(*operation, kind, name))
            ++count;
    return count;
}

bool FakeDnsSd::isDeallocated(const FakeOperation* operation) const
{
    std::lock_guard<std::mutex> guard(mutex);
    return operation->deallocated;
}

int FakeDnsSd::countLiveOperations() const
{
    std::lock_guard<std::mutex> guard(mutex);
    int count = 0;
    for (const auto& operation : operations)
        if (!operation->deallocated)
            ++count;
    return count;
}

// A reply for an operation already deallocated has nobody to reach and is
// dropped, as the library drops it.
void FakeDnsSd::queue(FakeOperation* operation, std::function<void(FakeOperation&)> reply)
{
    // The closure is queued before its byte is written, and both happen under the mutex, so when
    // processResult reads a byte its closure is already there. queuedCount is matched against
    // delivered by waitUntilDelivered.
    std::lock_guard<std::mutex> guard(mutex);
    if (operation->deallocated)
        return;
    operation->pendingReplies.push_back(std::move(reply));
    ++queuedCount;
    const char byte = 1;
    EXPECT_EQ(write(operation->testSide, &byte, 1), 1);
}

void FakeDnsSd::browseReply(FakeOperation* browse, DNSServiceFlags flags, const std::string& name,
    const std::string& type, const std::string& domain, DNSServiceErrorType error)
{
    // Captures the strings by value, so the c_str pointers given to the callback stay valid while
    // it runs.
    queue(browse, [=](FakeOperation& operation) {
        operation.browseReply(refOf(&operation), flags, 1, error, name.c_str(), type.c_str(), domain.c_str(),
            operation.context);
    });
}

void FakeDnsSd::add(FakeOperation* browse, const std::string& name, bool moreComing)
{
    // An add carries kDNSServiceFlagsAdd, and moreComing adds kDNSServiceFlagsMoreComing.
    browseReply(browse, kDNSServiceFlagsAdd | (moreComing ? kDNSServiceFlagsMoreComing : 0), name);
}

void FakeDnsSd::addAtOnce(FakeOperation* browse, const std::vector<std::string>& names)
{
    // All callbacks run inside one closure, so they make one delivery and queuedCount rises by
    // one. Every reply but the last carries MoreComing: for three names the flags are
    // Add|MoreComing, Add|MoreComing, then Add.
    queue(browse, [=](FakeOperation& operation) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const DNSServiceFlags more = i + 1 < names.size() ? kDNSServiceFlagsMoreComing : 0;
            operation.browseReply(refOf(&operation), kDNSServiceFlagsAdd | more, 1, kDNSServiceErr_NoError,
                names[i].c_str(), "_nebu-synth._tcp.", "local.", operation.context);
        }
    });
}

void FakeDnsSd::remove(FakeOperation* browse, const std::string& name, bool moreComing)
{
    // A removal is a browse reply without kDNSServiceFlagsAdd.
    browseReply(browse, moreComing ? kDNSServiceFlagsMoreComing : 0, name);
}

// Avahi reports errors without any names.
void FakeDnsSd::browseError(FakeOperation* browse, DNSServiceErrorType error)
{
    queue(browse, [=](FakeOperation& operation) {
        operation.browseReply(refOf(&operation), 0, 0, error, nullptr, nullptr, nullptr, operation.context);
    });
}

void FakeDnsSd::resolveReply(FakeOperation* resolve, const std::string& host, uint16_t port, std::vector<std::uint8_t> txt)
{
    queue(resolve, [=](FakeOperation& operation) {
        // Builds the full name as name + "." + type + domain. For example, "Nebu marivelle 1",
        // "_nebu-synth._tcp." and "local." give "Nebu marivelle 1._nebu-synth._tcp.local.". The
        // port is passed in network order, and an empty txt goes as a null pointer.
        const std::string fullName = operation.name + "." + operation.type + operation.domain;
        operation.resolveReply(refOf(&operation), 0, 1, kDNSServiceErr_NoError, fullName.c_str(), host.c_str(),
            htons(port), static_cast<uint16_t>(txt.size()), txt.empty() ? nullptr : txt.data(), operation.context);
    });
}

void FakeDnsSd::resolveError(FakeOperation* resolve, DNSServiceErrorType error)
{
    queue(resolve, [=](FakeOperation& operation) {
        operation.resolveReply(refOf(&operation), 0, 0, error, nullptr, nullptr, 0, 0, nullptr, operation.context);
    });
}

void FakeDnsSd::registerReply(FakeOperation* registration, DNSServiceErrorType error)
{
    queue(registration, [=](FakeOperation& operation) {
        // Names are passed only on success; an error reply carries nulls.
        const bool ok = error == kDNSServiceErr_NoError;
        operation.registerReply(refOf(&operation), 0, error, ok ? operation.name.c_str() : nullptr,
            ok ? operation.type.c_str() : nullptr, ok ? operation.domain.c_str() : nullptr, operation.context);
    });
}

void FakeDnsSd::processResult(FakeOperation* operation)
{
    // Each byte stands for one queued reply, so each call runs at most one. If the read fails, or
    // deallocate has already dropped the reply, nothing runs.
    char byte = 0;
    if (read(operation->threadSide, &byte, 1) != 1)
        return;

    std::function<void(FakeOperation&)> reply;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (operation->pendingReplies.empty())
            return;
        reply = std::move(operation->pendingReplies.front());
        operation->pendingReplies.pop_front();
        // delivering marks the operation whose callback runs outside the lock, so deallocate can
        // tell when it is called for that operation during its own reply. The lock is released so
        // the callback can call back into the fake.
        delivering = operation;
    }
    reply(*operation);
    {
        std::lock_guard<std::mutex> guard(mutex);
        delivering = nullptr;
        ++delivered;
        // Taken after the callback returns, so it times the end of the reply.
        lastDelivery = Clock::now();
    }
    changed.notify_all();
}

void FakeDnsSd::deallocate(FakeOperation* operation)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (operation->deallocated) {
        ADD_FAILURE() << "an operation was deallocated twice";
        return;
    }
    if (operation == delivering)
        ADD_FAILURE() << "an operation was deallocated while its reply was being processed";
    // Both socket ends are closed here; the destructor closes only the ends of operations never
    // deallocated.
    operation->deallocated = true;
    close(operation->threadSide);
    close(operation->testSide);
    // Replies never delivered count as delivered: nobody will take them.
    delivered += static_cast<int>(operation->pendingReplies.size());
    operation->pendingReplies.clear();
    changed.notify_all();
}

bool FakeDnsSd::waitUntilDelivered(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mutex);
    // Compares counters rather than queues: the result is true once delivered reaches queuedCount,
    // with dropped replies counted in by deallocate. Replies refused by queue for an operation
    // already gone raise neither counter.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return delivered >= queuedCount; });
}

FakeDnsSd::Clock::time_point FakeDnsSd::lastDeliveryTime() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return lastDelivery;
}

int FakeDnsSd::deliveredCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return delivered;
}

} // namespace DiscoveryTest
