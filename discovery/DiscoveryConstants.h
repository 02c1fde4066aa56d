#pragma once

namespace Pelmora::Discovery {

// What the instrument announces: its DNS-SD service type and domain, and the
// start of every instrument's instance name (compared case-sensitively).
inline constexpr const char* serviceType = "_nebu-synth._tcp";
inline constexpr const char* serviceDomain = "local.";
inline constexpr const char* instrumentNamePrefix = "Nebu marivelle";

// Changes are reported once a burst of them has settled for this long.
inline constexpr int changeReportDelayMs = 100;

// An instance that has not resolved by then is no longer waited for: it no
// longer counts as unresolved, and it is tried again when the DNS-SD service
// reports it again and at this interval while it stays listed.
inline constexpr int resolveTimeoutMs = 5000;
inline constexpr int resolveRetryIntervalMs = 15000;

} // namespace Pelmora::Discovery

namespace Bonjour {

// The platform's DNS-SD library; Avahi's compatibility layer on Linux.
inline constexpr const char* dnsSdLibraryName = "libdns_sd.so.1";

inline constexpr const char* serviceNotAvailableMessage = "mDNS service is not available.\n";
inline constexpr const char* resolveErrorFormat = "DNSServiceResolve Error #%d\n";

// The "Bonjour" thread sleeps at most this long between passes over its sockets.
inline constexpr int handlerThreadIdleWaitMs = 1000;
inline constexpr int handlerThreadStopTimeoutMs = 5000;
inline constexpr const char* handlerThreadName = "Bonjour";

} // namespace Bonjour
