#pragma once

#include <dns_sd.h>

namespace Bonjour {

// The dns_sd functions the wrapper calls. They are bound at run time, so the
// program still runs, and finds nothing, on a machine without the library.
struct DnsSdFunctions {
    decltype(&::DNSServiceRefSockFD) refSockFD = nullptr;
    decltype(&::DNSServiceProcessResult) processResult = nullptr;
    decltype(&::DNSServiceRefDeallocate) refDeallocate = nullptr;
    decltype(&::DNSServiceBrowse) browse = nullptr;
    decltype(&::DNSServiceResolve) resolve = nullptr;
    decltype(&::DNSServiceRegister) registerService = nullptr;
};

class DnsSdLibrary {
public:
    // The table in use: one installed by a test, else the platform library's,
    // else a table whose every operation fails the way a missing DNS-SD
    // service makes it fail (no reference, no socket, no reply).
    static const DnsSdFunctions& functions();

    // Installs a table of a test's own; null returns to the platform
    // library. The table must stay valid while operations use it.
    static void setFunctionsForTesting(const DnsSdFunctions* table);

    // Whether the platform library was found with every function above.
    static bool isPlatformLibraryLoaded();

    // The table of a missing DNS-SD service.
    static const DnsSdFunctions& unavailableFunctions();
};

} // namespace Bonjour
