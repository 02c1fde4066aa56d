#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace Pelmora {

// A fine-grained tick counter kept within half a second of the system's
// millisecond count: it runs at the tick resolution, and a reading that
// finds it further off (the first one, a jump, the millisecond count's
// wrap after about 49.7 days) re-aligns it.
class HighResolutionCounter {
public:
    using TickSource = std::function<std::int64_t()>;
    using MillisecondSource = std::function<std::uint32_t()>;

    HighResolutionCounter(std::int64_t ticksPerSecond, TickSource readTicks, MillisecondSource readSystemMilliseconds);

    // The process-wide counter over the monotonic clocks.
    static HighResolutionCounter& instance();

    double millisecondCounterPrecise();
    std::uint32_t millisecondCounter();
    std::uint64_t microsecondCounter();

    std::int64_t getTickOffset() const { return tickOffset.load(); }

private:
    const std::int64_t ticksPerSecond;
    const double millisecondsPerTick;
    const TickSource readTicks;
    const MillisecondSource readSystemMilliseconds;
    // Rewritten by whichever reading re-aligns; atomic so concurrent readers
    // never see a torn value.
    std::atomic<std::int64_t> tickOffset { 0 };
};

double millisecondCounterPrecise();
std::uint32_t millisecondCounter();
std::uint64_t microsecondCounter();

} // namespace Pelmora
