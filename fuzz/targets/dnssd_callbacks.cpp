// DNS-SD replies as a DNS-SD library may deliver them: browse, resolve and
// register callbacks with any names, hosts, ports, TXT bytes, flags, error
// codes and null pointers, also for instances already removed, into the
// wrapper and the network discovery. The library is a function table of this
// harness; replies run on the fuzzing thread under the delivery lock, as the
// "Bonjour" thread runs them.
#include "FuzzTarget.h"
#include "FuzzInput.h"

#include "Bonjour/DnsSdLibrary.h"
#include "Bonjour/ProcessResultHandler.h"
#include "Bonjour/Service.h"
#include "NetworkDiscovery.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using PelmoraFuzz::FuzzInput;

struct Operation {
    enum class Kind { browse, resolve, registration } kind;
    DNSServiceBrowseReply browseReply = nullptr;
    DNSServiceResolveReply resolveReply = nullptr;
    DNSServiceRegisterReply registerReply = nullptr;
    void* context = nullptr;
    bool live = true; // guarded by operationMutex
};

// Held across every delivery, and by deallocation: a handler that the
// thread destroys meanwhile waits, as the real library never deallocates a
// reference while it delivers to it. Recursive: replies start operations.
std::recursive_mutex operationMutex;
std::vector<std::unique_ptr<Operation>> operations; // guarded by operationMutex
std::condition_variable_any deallocated;
int quietSocket = -1;

DNSServiceErrorType start(DNSServiceRef* ref, std::unique_ptr<Operation> operation)
{
    std::lock_guard<std::recursive_mutex> lock(operationMutex);
    *ref = reinterpret_cast<DNSServiceRef>(operation.get());
    operations.push_back(std::move(operation));
    return kDNSServiceErr_NoError;
}

// Every reference shares one socket that never has data: replies come from
// the harness, not from the thread's polling.
int DNSSD_API sockFD(DNSServiceRef)
{
    return quietSocket;
}

DNSServiceErrorType DNSSD_API processResult(DNSServiceRef)
{
    return kDNSServiceErr_NoError;
}

void DNSSD_API deallocate(DNSServiceRef ref)
{
    std::lock_guard<std::recursive_mutex> lock(operationMutex);
    for (auto& operation : operations)
        if (reinterpret_cast<DNSServiceRef>(operation.get()) == ref)
            operation->live = false;
    deallocated.notify_all();
}

DNSServiceErrorType DNSSD_API browse(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*, const char*,
                                     DNSServiceBrowseReply reply, void* context)
{
    auto operation = std::make_unique<Operation>(Operation{Operation::Kind::browse});
    operation->browseReply = reply;
    operation->context = context;
    return start(ref, std::move(operation));
}

DNSServiceErrorType DNSSD_API resolve(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*, const char*,
                                      const char*, DNSServiceResolveReply reply, void* context)
{
    auto operation = std::make_unique<Operation>(Operation{Operation::Kind::resolve});
    operation->resolveReply = reply;
    operation->context = context;
    return start(ref, std::move(operation));
}

DNSServiceErrorType DNSSD_API registerService(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*,
                                              const char*, const char*, const char*, uint16_t, uint16_t,
                                              const void*, DNSServiceRegisterReply reply, void* context)
{
    auto operation = std::make_unique<Operation>(Operation{Operation::Kind::registration});
    operation->registerReply = reply;
    operation->context = context;
    return start(ref, std::move(operation));
}

const Bonjour::DnsSdFunctions table{sockFD, processResult, deallocate, browse, resolve, registerService};

// A live operation of the kind, picked by the input; null when none lives.
// Called with operationMutex held.
Operation* pickOperation(Operation::Kind kind, FuzzInput& input)
{
    std::vector<Operation*> candidates;
    for (auto& operation : operations)
        if (operation->kind == kind && operation->live)
            candidates.push_back(operation.get());
    if (candidates.empty())
        return nullptr;
    return candidates[input.below(candidates.size())];
}

const DNSServiceErrorType kErrors[] = {
    kDNSServiceErr_NoError, kDNSServiceErr_Unknown, kDNSServiceErr_NoSuchName, kDNSServiceErr_NameConflict,
    kDNSServiceErr_NoMemory, kDNSServiceErr_BadParam, 1, -1,
};

const char* const kNames[] = {"Nebu marivelle", "Nebu marivelle 2", "Nebu marivelle\xc3", "Other", ""};

// A text the input chooses: one of a few, its own bytes, or none at all.
struct Text {
    std::string value;
    bool null = false;
    const char* get() const { return null ? nullptr : value.c_str(); }
};

Text text(FuzzInput& input, const char* usual)
{
    switch (input.byte() % 8) {
    case 0: return {"", true};
    case 1:
    case 2: return {input.shortString()};
    case 3: return {kNames[input.below(std::size(kNames))]};
    default: return {usual};
    }
}

void browseReply(FuzzInput& input)
{
    std::lock_guard<std::recursive_mutex> delivery(Bonjour::ProcessResultHandler::deliveryLock());
    std::lock_guard<std::recursive_mutex> lock(operationMutex);
    Operation* operation = pickOperation(Operation::Kind::browse, input);
    const DNSServiceFlags flags = input.byte();
    const DNSServiceErrorType error = input.byte() % 4 == 0 ? kErrors[input.below(std::size(kErrors))] : 0;
    const Text name = text(input, kNames[input.below(2)]);
    const Text type = text(input, "_nebu-synth._tcp.");
    const Text domain = text(input, "local.");
    if (operation == nullptr)
        return;
    operation->browseReply(reinterpret_cast<DNSServiceRef>(operation), flags, 0, error, name.get(), type.get(),
                           domain.get(), operation->context);
}

void resolveReply(FuzzInput& input)
{
    std::lock_guard<std::recursive_mutex> delivery(Bonjour::ProcessResultHandler::deliveryLock());
    std::lock_guard<std::recursive_mutex> lock(operationMutex);
    Operation* operation = pickOperation(Operation::Kind::resolve, input);
    const DNSServiceErrorType error = input.byte() % 4 == 0 ? kErrors[input.below(std::size(kErrors))] : 0;
    const Text host = text(input, "marivelle.local.");
    const std::uint16_t port = input.integer<std::uint16_t>();
    const bool txtNull = input.byte() % 4 == 0;
    const std::vector<std::uint8_t> txt = input.shortBytes();
    if (operation == nullptr)
        return;
    operation->resolveReply(reinterpret_cast<DNSServiceRef>(operation), 0, 0, error, "Nebu marivelle._nebu-synth._tcp.local.",
                            host.get(), port, static_cast<std::uint16_t>(txt.size()), txtNull ? nullptr : txt.data(),
                            operation->context);
}

void registerReply(FuzzInput& input)
{
    std::lock_guard<std::recursive_mutex> delivery(Bonjour::ProcessResultHandler::deliveryLock());
    std::lock_guard<std::recursive_mutex> lock(operationMutex);
    Operation* operation = pickOperation(Operation::Kind::registration, input);
    const DNSServiceErrorType error = input.byte() % 2 == 0 ? kErrors[input.below(std::size(kErrors))] : 0;
    const Text name = text(input, "Nebu marivelle");
    if (operation == nullptr)
        return;
    operation->registerReply(reinterpret_cast<DNSServiceRef>(operation), 0, error, name.get(), "_nebu-synth._tcp.",
                             "local.", operation->context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int ends[2];
    if (pipe(ends) == 0)
        quietSocket = ends[0];
    Bonjour::DnsSdLibrary::setFunctionsForTesting(&table);
    // The discovery's report timer belongs to the message thread: this one.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    auto discovery = std::make_unique<Pelmora::NetworkDiscovery>();
    auto published = std::make_unique<Bonjour::Service>("local.", "_nebu-synth._tcp.", "Nebu marivelle", 50000);
    published->setTxtRecord(input.shortBytes());
    published->publish(0);

    for (int step = 0; step < 64 && !input.empty(); ++step) {
        switch (input.byte() % 8) {
        case 0:
        case 1:
        case 2: browseReply(input); break;
        case 3:
        case 4: resolveReply(input); break;
        case 5: registerReply(input); break;
        case 6: discovery = std::make_unique<Pelmora::NetworkDiscovery>(); break;
        case 7: published->stop(); published->publish(input.byte()); break;
        }
    }
    discovery.reset();
    published.reset();

    // Every operation is let go of with its owner: the thread deallocates
    // them all soon after. One left is a reference that is never freed.
    std::unique_lock<std::recursive_mutex> lock(operationMutex);
    const bool allFreed = deallocated.wait_for(lock, std::chrono::seconds(20), [] {
        return std::none_of(operations.begin(), operations.end(), [](const auto& op) { return op->live; });
    });
    if (!allFreed)
        __builtin_trap();
    operations.clear();
    return 0;
}
