/*
 * Picks the dns_sd function table used at run time. A table installed by a test comes first, then
 * the platform library opened once with dlopen, and last a set of stubs that report the service as
 * not initialised. The platform table counts only when all six symbols resolve, so callers never
 * get a partly bound table.
 */
#include "Bonjour/DnsSdLibrary.h"

#include "DiscoveryConstants.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

namespace Bonjour {

namespace {

// These stubs touch nothing. The three that start an operation also null the caller's reference,
// so later code sees no DNSServiceRef.
int DNSSD_API unavailableSockFD(DNSServiceRef)
{
    return -1;
}

DNSServiceErrorType DNSSD_API unavailableProcessResult(DNSServiceRef)
{
    return kDNSServiceErr_NotInitialized;
}

void DNSSD_API unavailableDeallocate(DNSServiceRef) {}

DNSServiceErrorType DNSSD_API unavailableBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char*,
    const char*, DNSServiceBrowseReply, void*)
{
    *sdRef = nullptr;
    return kDNSServiceErr_NotInitialized;
}

DNSServiceErrorType DNSSD_API unavailableResolve(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char*,
    const char*, const char*, DNSServiceResolveReply, void*)
{
    *sdRef = nullptr;
    return kDNSServiceErr_NotInitialized;
}

DNSServiceErrorType DNSSD_API unavailableRegister(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char*,
    const char*, const char*, const char*, uint16_t, uint16_t, const void*, DNSServiceRegisterReply, void*)
{
    *sdRef = nullptr;
    return kDNSServiceErr_NotInitialized;
}

const DnsSdFunctions unavailable {
    unavailableSockFD,
    unavailableProcessResult,
    unavailableDeallocate,
    unavailableBrowse,
    unavailableResolve,
    unavailableRegister,
};

template <typename Function>
bool bind(void* library, const char* symbol, Function& slot)
{
    slot = reinterpret_cast<Function>(dlsym(library, symbol));
    return slot != nullptr;
}

// Loaded once and never unloaded: the "Bonjour" thread may still be inside
// the library while static objects go away at exit.
struct PlatformLibrary {
    DnsSdFunctions table;
    bool loaded = false;

    PlatformLibrary()
    {
        // Avahi's layer warns on every use that it is only a compatibility
        // layer; this program knows.
        setenv("AVAHI_COMPAT_NOWARN", "1", 0);

        // RTLD_NOW resolves every symbol at open, so a broken library fails here rather than on a
        // later call. RTLD_LOCAL keeps its symbols out of the global namespace.
        void* library = dlopen(dnsSdLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;

        DnsSdFunctions bound;
        // The && chain stops at the first missing symbol. The table is filled only after all six
        // are bound.
        loaded = bind(library, "DNSServiceRefSockFD", bound.refSockFD)
            && bind(library, "DNSServiceProcessResult", bound.processResult)
            && bind(library, "DNSServiceRefDeallocate", bound.refDeallocate)
            && bind(library, "DNSServiceBrowse", bound.browse)
            && bind(library, "DNSServiceResolve", bound.resolve)
            && bind(library, "DNSServiceRegister", bound.registerService);
        if (!loaded) {
            dlclose(library);
            return;
        }
        table = bound;
    }
};

const PlatformLibrary& platformLibrary()
{
    // A function-local static is initialised once, even under concurrent first calls, so the
    // library is opened at most once.
    static const PlatformLibrary library;
    return library;
}

std::atomic<const DnsSdFunctions*> testFunctions { nullptr };

} // namespace

const DnsSdFunctions& DnsSdLibrary::functions()
{
    // This is atomic so a test may install or clear its table while other threads read it. The
    // test's table is returned by reference.
    if (const DnsSdFunctions* installed = testFunctions.load())
        return *installed;

    const PlatformLibrary& library = platformLibrary();
    return library.loaded ? library.table : unavailable;
}

void DnsSdLibrary::setFunctionsForTesting(const DnsSdFunctions* table)
{
    testFunctions.store(table);
}

bool DnsSdLibrary::isPlatformLibraryLoaded()
{
    return platformLibrary().loaded;
}

const DnsSdFunctions& DnsSdLibrary::unavailableFunctions()
{
    return unavailable;
}

} // namespace Bonjour
