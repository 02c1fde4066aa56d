/*
 * Tests HighResolutionCounter, which is built from a tick rate and two injected clocks: a fine
 * tick reader and a 32-bit system millisecond reader. The fixture sets both clocks by hand. Each
 * reading turns ticks plus a stored tick offset into milliseconds. When that result strays more
 * than half a second from the system count, the counter resets the offset so that the reading
 * equals the system count. The integer millisecond and microsecond forms floor the precise value.
 * The process-wide free functions are checked against the monotonic clock.
 */
#include "API/Client/HighResolutionCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using Pelmora::HighResolutionCounter;

// At 10,000,000 ticks per second, ticksPerMs is 10,000, so one tick is 0.0001 ms.
constexpr std::int64_t ticksPerSecond = 10000000; // 0.1 microsecond ticks
constexpr std::int64_t halfSecondOfTicks = ticksPerSecond / 2;
constexpr std::int64_t ticksPerMs = ticksPerSecond / 1000;

// A counter over clocks the test sets by hand.
class ClockFixture : public ::testing::Test {
protected:
    std::int64_t ticks = 0;
    std::uint32_t systemMs = 0;
    HighResolutionCounter counter { ticksPerSecond, [this] { return ticks; }, [this] { return systemMs; } };
};

TEST_F(ClockFixture, ReadingMoreThanHalfASecondOffAligns)
{
    // Less than half a second off: the zero offset stays.
    ticks = 300 * ticksPerMs;
    systemMs = 400;
    // 300 ms of ticks against a system count of 400 is 100 ms off, which is under half a second,
    // so the reading follows the ticks with the zero offset.
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 300.0);
    EXPECT_EQ(counter.getTickOffset(), 0);

    ticks = 123456789;
    systemMs = 5000;
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 5000.0);
    // 123,456,789 ticks is 12,345.6789 ms, far from 5000. The offset becomes 50,000,000 −
    // 123,456,789 = −73,456,789 ticks, and the reading lands exactly on 5000.
    EXPECT_EQ(counter.getTickOffset(), 5000 * ticksPerMs - 123456789);

    // Between system milliseconds the fine ticks carry the time.
    ticks += 2500; // 0.25 ms
    // 2500 ticks / 10,000 per ms adds 0.25 ms to the aligned 5000.
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 5000.25);
}

TEST_F(ClockFixture, DriftOfHalfASecondIsKeptOneTickMoreRealigns)
{
    ticks = 0;
    systemMs = 1000;
    // With 0 ticks against 1000 ms, this first reading aligns the offset to 10,000,000 ticks.
    counter.millisecondCounterPrecise();
    const std::int64_t aligned = counter.getTickOffset();

    // The fine counter falls behind by exactly half a second.
    ticks = 10 * ticksPerSecond - halfSecondOfTicks;
    systemMs = 11000;
    // 95,000,000 ticks plus the 10,000,000 offset gives 10,500 ms against 11,000. Exactly 500 ms
    // off counts as within bounds.
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 10500.0);
    EXPECT_EQ(counter.getTickOffset(), aligned);

    ticks -= 1;
    // One tick less puts the reading just over half a second behind. The offset grows by 5,000,001
    // ticks, and the reading jumps to the system's 11,000.
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 11000.0);
    EXPECT_EQ(counter.getTickOffset(), aligned + halfSecondOfTicks + 1);
}

TEST_F(ClockFixture, WrapOfTheSystemCountRealignsAllForms)
{
    ticks = 0;
    systemMs = 0xFFFFFF00u;
    EXPECT_EQ(counter.millisecondCounter(), 0xFFFFFF00u);

    ticks += 0x200 * ticksPerMs;
    systemMs = 0x100; // wrapped
    // Without realigning, the ticks would give 0xFFFFFF00 + 0x200 = 2^32 + 256 ms. The system
    // reads 256, which is 2^32 ms away, so the offset resets and every form reads 256.
    EXPECT_DOUBLE_EQ(counter.millisecondCounterPrecise(), 256.0);
    EXPECT_EQ(counter.millisecondCounter(), 256u);
    EXPECT_EQ(counter.microsecondCounter(), 256000u);
}

TEST_F(ClockFixture, IntegerFormsDropTheFraction)
{
    ticks = 0;
    systemMs = 42000;
    counter.millisecondCounterPrecise();
    ticks += 9876; // 0.9876 ms
    const double precise = counter.millisecondCounterPrecise();
    // 9876 ticks is 0.9876 ms, so precise is 42000.9876. The floors are 42000 ms and 42,000,987.6
    // → 42,000,987 µs.
    EXPECT_EQ(counter.millisecondCounter(), static_cast<std::uint32_t>(std::floor(precise)));
    EXPECT_EQ(counter.microsecondCounter(), static_cast<std::uint64_t>(std::floor(precise * 1000.0)));
    EXPECT_EQ(counter.millisecondCounter(), 42000u);
    EXPECT_EQ(counter.microsecondCounter(), 42000987u);
}

TEST(ProcessClock, RunsForwardNearTheMonotonicClock)
{
    const double first = Pelmora::millisecondCounterPrecise();
    const std::uint64_t firstMicroseconds = Pelmora::microsecondCounter();
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double monotonicMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;

    // Both sides are reduced modulo 2^32 ms, so the check holds whether the process clock gives
    // the full monotonic value or a value wrapped to 32 bits.
    EXPECT_NEAR(std::fmod(first, 4294967296.0), std::fmod(monotonicMs, 4294967296.0), 500.0);
    EXPECT_GE(Pelmora::millisecondCounterPrecise(), first);
    EXPECT_GE(Pelmora::microsecondCounter(), firstMicroseconds);
}

} // namespace
