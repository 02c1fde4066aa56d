/*
 * Turns a fine tick source into milliseconds that follow the system's 32-bit millisecond count.
 * Each reading converts that count to ticks and compares the result with the stored tick offset.
 * When the two differ by more than half a second, the offset is replaced. The offset ticks are
 * then scaled to milliseconds. The process-wide instance uses CLOCK_MONOTONIC_RAW nanoseconds as
 * ticks, and the free functions forward to it.
 */
#include "API/Client/HighResolutionCounter.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace Pelmora {

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1000000000;
constexpr std::int64_t millisecondsPerSecond = 1000;

// Seconds and nanoseconds are folded into one signed 64-bit count, which holds about 292 years of
// nanoseconds.
std::int64_t clockNanoseconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
}

// Whole values only, wrapping like the unsigned counters they feed.
std::int64_t wholePart(double value)
{
    // Truncates toward zero; the caller's unsigned cast then wraps, so 4294967296.7 ms becomes
    // 4294967296 and then 0 as a uint32.
    return static_cast<std::int64_t>(value);
}

} // namespace

// The per-tick scale is computed once: at 1000000000 ticks per second it is 0.000001 ms.
HighResolutionCounter::HighResolutionCounter(
    std::int64_t ticksPerSecondValue, TickSource ticks, MillisecondSource systemMilliseconds)
    : ticksPerSecond(ticksPerSecondValue)
    , millisecondsPerTick(1000.0 / static_cast<double>(ticksPerSecondValue))
    , readTicks(std::move(ticks))
    , readSystemMilliseconds(std::move(systemMilliseconds))
{
}

HighResolutionCounter& HighResolutionCounter::instance()
{
    // The raw clock plays the fine counter, the adjusted monotonic clock the
    // system's millisecond count since start-up.
    static HighResolutionCounter counter(
        nanosecondsPerSecond,
        [] { return clockNanoseconds(CLOCK_MONOTONIC_RAW); },
        [] { return static_cast<std::uint32_t>(clockNanoseconds(CLOCK_MONOTONIC) / 1000000); });
    return counter;
}

double HighResolutionCounter::millisecondCounterPrecise()
{
    const std::int64_t ticks = readTicks();
    const std::int64_t systemMs = readSystemMilliseconds();
    // Split so that milliseconds times ticks per second cannot overflow.
    const std::int64_t systemTicks = (systemMs / millisecondsPerSecond) * ticksPerSecond
        + (systemMs % millisecondsPerSecond) * ticksPerSecond / millisecondsPerSecond;

    // For example, systemMs 1500 at nanosecond ticks gives 1 * 10^9 + 500 * 10^9 / 1000 = 1.5 *
    // 10^9 ticks.
    const std::int64_t newOffset = systemTicks - ticks;
    std::int64_t offset = tickOffset.load();
    // At nanosecond ticks the limit is 500000000. Smaller drift keeps the old offset, so readings
    // keep the raw clock's resolution instead of snapping to whole system milliseconds.
    if (std::llabs(newOffset - offset) > (ticksPerSecond >> 1)) {
        offset = newOffset;
        tickOffset = newOffset;
    }
    return static_cast<double>(ticks + offset) * millisecondsPerTick;
}

std::uint32_t HighResolutionCounter::millisecondCounter()
{
    return static_cast<std::uint32_t>(wholePart(millisecondCounterPrecise()));
}

std::uint64_t HighResolutionCounter::microsecondCounter()
{
    return static_cast<std::uint64_t>(wholePart(millisecondCounterPrecise() * 1000.0));
}

double millisecondCounterPrecise()
{
    return HighResolutionCounter::instance().millisecondCounterPrecise();
}

std::uint32_t millisecondCounter()
{
    return HighResolutionCounter::instance().millisecondCounter();
}

std::uint64_t microsecondCounter()
{
    return HighResolutionCounter::instance().microsecondCounter();
}

} // namespace Pelmora
