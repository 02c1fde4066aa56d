/*
 * Checks how a descriptor maps control positions to values and back without a taper, how snapping
 * picks and applies its grid, and how relative steps move a value. Expectations are tables of
 * cases run in a loop, each failure tagged with its inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Parameter/BasicParameterDescriptor.h"
#include "TestDescriptors.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using testing::RangeDescriptor;
using testing::textValue;

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

// The position at which a linear descriptor produces raw before snapping.
float positionOf(int32_t raw, int32_t minimum, int32_t maximum)
{
    // Both differences use 64 bits so the full 32-bit span fits; raw 1234 in -5000..5000 gives
    // 6234 / 10000 = 0.6234.
    return static_cast<float>(static_cast<int64_t>(raw) - minimum)
        / static_cast<float>(static_cast<int64_t>(maximum) - minimum);
}

TEST(ControlPosition, ValueForPositionWithoutTaper)
{
    const BasicParameterDescriptor percent("Percent", 0, 100);
    const BasicParameterDescriptor wide("Wide", int32Min, int32Max);
    const BasicParameterDescriptor inverted("Inverted", 100, 0);
    struct Case {
        const ParameterDescriptor& descriptor;
        float position;
        int32_t expected;
    };
    // Positions outside 0..1 land on the ends, a NaN gives the minimum and infinity the maximum;
    // with minimum 100 and maximum 0 the value falls as the position rises, so 0.25 gives 75.
    const Case cases[] = {
        {percent, 0.5f, 50},
        {percent, 1.7f, 100},
        {percent, -3.0f, 0},
        {percent, std::nanf(""), 0},
        {percent, std::numeric_limits<float>::infinity(), 100},
        // The span of the whole 32-bit range does not fit 32 bits.
        {wide, 0.0f, int32Min},
        {wide, 1.0f, int32Max},
        {wide, 0.5f, 0},
        {inverted, 0.0f, 100},
        {inverted, 0.25f, 75},
        {inverted, 1.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.descriptor.getValueForControlPosition(c.position, false, 1.0f), int32Value(c.expected))
            << c.descriptor.getName() << " at " << c.position;
    }
}

TEST(ControlPosition, PositionForValueWithoutTaper)
{
    const BasicParameterDescriptor percent("Percent", 0, 100);
    const BasicParameterDescriptor fixed("Fixed", 7, 7);
    const BasicParameterDescriptor wide("Wide", int32Min, int32Max);
    struct Case {
        const ParameterDescriptor& descriptor;
        Variant value;
        float expected;
    };
    // Values past the range give the end positions, a text value gives 0, and a range with no span
    // gives 0 for every value.
    const Case cases[] = {
        {percent, int32Value(25), 0.25f},
        {percent, int32Value(-5), 0.0f},
        {percent, int32Value(500), 1.0f},
        {percent, textValue("50"), 0.0f},
        {fixed, int32Value(7), 0.0f},
        {fixed, int32Value(100), 0.0f},
        {wide, int32Value(int32Min), 0.0f},
        {wide, int32Value(int32Max), 1.0f},
        {wide, int32Value(0), 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.descriptor.getControlPositionForValue(c.value), c.expected)
            << c.descriptor.getName() << ' ' << c.value.toString();
    }
}

TEST(ControlPosition, SnapRoundsToTheGridAwayFromZero)
{
    const BasicParameterDescriptor bipolar("Bipolar", -5000, 5000);
    struct Case {
        int32_t raw;
        int32_t snapped;
    };
    // On a grid of 10, 1235 and -1235 both round away from zero, and 4996 rounds up to the maximum
    // 5000.
    const Case cases[] = {{1234, 1230}, {1235, 1240}, {-1234, -1230}, {-1235, -1240}, {4996, 5000}, {3, 0}, {-5, -10}};
    for (const Case& c : cases) {
        const float position = positionOf(c.raw, -5000, 5000);
        // Without snapping the raw value must come back exactly, which shows that positionOf
        // reproduces it.
        EXPECT_EQ(bipolar.getValueForControlPosition(position, false, 1.0f), int32Value(c.raw)) << c.raw;
        EXPECT_EQ(bipolar.getValueForControlPosition(position, true, 1.0f), int32Value(c.snapped)) << c.raw;
    }
}

TEST(ControlPosition, SnapLeavesTheRangeEndsAlone)
{
    const BasicParameterDescriptor offGrid("OffGrid", -4999, 5001);
    // Neither end is a multiple of 10, yet both come back unsnapped.
    EXPECT_EQ(offGrid.getValueForControlPosition(0.0f, true, 1.0f), int32Value(-4999));
    EXPECT_EQ(offGrid.getValueForControlPosition(1.0f, true, 1.0f), int32Value(5001));
}

TEST(ControlPosition, SnapGridGrowsWithTheSpanInSinglePrecision)
{
    // A raw 7 shows the grid: 1 keeps 7, 5 gives 5, 10 gives 10, 50 gives 0.
    struct Case {
        int32_t span;
        float snapScale;
        int32_t snapped;
    };
    // The pairs pin each threshold to one unit, and the scale acts on the span: scale 2 on 1001
    // snaps like 2002, scale 0.1 on 10000 like 1000; negative, infinite and NaN scales leave 7
    // unsnapped.
    const Case cases[] = {
        {1001, 1.0f, 7},
        {1002, 1.0f, 5},
        {5005, 1.0f, 5},
        {5006, 1.0f, 10},
        {10010, 1.0f, 10},
        {10011, 1.0f, 0},
        {1001, 2.0f, 5},
        {10000, 0.1f, 7},
        {100, -1.0f, 7},
        // Too coarse a grid for any 32-bit value snaps to 0 rather than overflowing.
        {100, 1e30f, 0},
        {100, std::numeric_limits<float>::infinity(), 7},
        {100, std::nanf(""), 7},
    };
    for (const Case& c : cases) {
        const RangeDescriptor range(0, c.span);
        const float position = positionOf(7, 0, c.span);
        EXPECT_EQ(range.getValueForControlPosition(position, true, c.snapScale), int32Value(c.snapped))
            << "span " << c.span << " scale " << c.snapScale;
    }
}

TEST(ControlPosition, SnapNearTheIntegerLimitsSaturates)
{
    // Grids of 5e7: the nearest grid points lie beyond the 32-bit range.
    const RangeDescriptor wide(int32Min, int32Max);
    EXPECT_EQ(wide.getValueForControlPosition(0.9999999f, true, 10.0f), int32Value(int32Max));
    EXPECT_EQ(wide.getValueForControlPosition(0.0000001f, true, 10.0f), int32Value(int32Min));
    // 0.5 lands on 0, which lies on the grid, so nothing saturates there.
    EXPECT_EQ(wide.getValueForControlPosition(0.5f, true, 10.0f), int32Value(0));
}

TEST(ControlPosition, RelativeSteps)
{
    RangeDescriptor small(0, 249);
    RangeDescriptor wide(0, 10000);
    RangeDescriptor quarter(0, 249);
    quarter.stepSize = 4;
    RangeDescriptor limits(int32Min, int32Max);
    limits.stepSize = 4;
    struct Case {
        const ParameterDescriptor& descriptor;
        int32_t from;
        int32_t steps;
        bool coarse;
        int32_t expected;
    };
    // Fine steps move by 1; coarse ones move by stepSize on quarter (10 + 3 * 4 = 22) and by 1 on
    // small. On wide, coarse steps land on multiples of 40, so 5003 gives 5040 up and 4960 down.
    // The fine step past 249 reaches 254 because this descriptor does not clip, the coarse run
    // from 9990 ends at 10000, and results at the 32-bit limits saturate.
    const Case cases[] = {
        {quarter, 10, 3, false, 13},
        {quarter, 10, 3, true, 22},
        {small, 10, 3, true, 13},
        {small, 249, 5, false, 254},
        {wide, 5003, 1, true, 5040},
        {wide, 5003, -1, true, 4960},
        {wide, 5003, 1, false, 5004},
        {wide, 9990, 10, true, 10000},
        {limits, int32Max, 1, false, int32Max},
        {limits, int32Min, -1, false, int32Min},
        {limits, 0, int32Max, false, int32Max},
        {limits, 0, int32Max, true, int32Max},
        {limits, 0, int32Min, true, int32Min},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.descriptor.getValueForRelativeSteps(int32Value(c.from), c.steps, c.coarse), int32Value(c.expected))
            << c.descriptor.getName() << " from " << c.from << " by " << c.steps << (c.coarse ? " coarse" : " fine");
    }
}

} // namespace
} // namespace Pelmora
