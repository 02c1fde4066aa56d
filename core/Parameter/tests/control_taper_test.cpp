/*
 * Checks the piecewise linear taper by itself, its message round trip, and a descriptor that
 * routes positions and values through it. Most cases use one three-point curve whose segments rise
 * by 10 over 0.5 and by 90 over 0.5, giving slopes 20 and 180.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "TestDescriptors.h"
#include "TestValues.h"

namespace Pelmora {
namespace {

using BreakPoint = PiecewiseLinearParameterControlTaper::BreakPoint;
using testing::RangeDescriptor;

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

PiecewiseLinearParameterControlTaper makeTaper(std::initializer_list<BreakPoint> breakPoints)
{
    // Builds through addBreakPoint, so the result is sorted whatever the list order.
    PiecewiseLinearParameterControlTaper taper;
    for (const BreakPoint& breakPoint : breakPoints)
        taper.addBreakPoint(breakPoint);
    return taper;
}

// (0, 0), (0.5, 10), (1, 100)
PiecewiseLinearParameterControlTaper makeCurve()
{
    return makeTaper({{0.0f, int32Value(0)}, {0.5f, int32Value(10)}, {1.0f, int32Value(100)}});
}

TEST(ControlTaper, ValueAndSlopeForPosition)
{
    const PiecewiseLinearParameterControlTaper taper = makeCurve();
    struct Case {
        float position;
        int32_t value;
        float slope;
    };
    // 0.25 lies halfway along the first segment and gives 5. At exactly 0.5 the left segment is
    // used, so the slope is 20, not 180. Positions beyond either end keep the end value and the
    // end segment's slope.
    const Case cases[] = {
        {0.25f, 5, 20.0f},
        {0.75f, 55, 180.0f},
        {0.5f, 10, 20.0f},
        {0.0f, 0, 20.0f},
        {-1.0f, 0, 20.0f},
        {1.0f, 100, 180.0f},
        {1.2f, 100, 180.0f},
    };
    for (const Case& c : cases) {
        float slope = 0.0f;
        EXPECT_EQ(taper.getValueForControlPosition(c.position, &slope), int32Value(c.value)) << c.position;
        EXPECT_FLOAT_EQ(slope, c.slope) << c.position;
        // A null slope pointer must not change the value.
        EXPECT_EQ(taper.getValueForControlPosition(c.position, nullptr), int32Value(c.value)) << c.position;
    }
}

TEST(ControlTaper, PositionForValue)
{
    const PiecewiseLinearParameterControlTaper taper = makeCurve();
    struct Case {
        Variant value;
        float position;
    };
    // 10 maps to 0.5, the inner point itself; the text value reads as 0 and matches the first
    // point.
    const Case cases[] = {
        {int32Value(55), 0.75f},
        {int32Value(10), 0.5f},
        {int32Value(5), 0.25f},
        {int32Value(-5), 0.0f},
        {int32Value(1000), 1.0f},
        {testing::textValue("55"), 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(taper.getControlPositionForValue(c.value), c.position) << c.value.toString();
}

TEST(ControlTaper, SingleAndEmptyTapers)
{
    const PiecewiseLinearParameterControlTaper single = makeTaper({{0.3f, int32Value(42)}});
    const PiecewiseLinearParameterControlTaper empty;
    for (float position : {-1.0f, 0.0f, 0.3f, 0.9f, 2.0f}) {
        float slope = 0.0f;
        // With fewer than two points there is no segment, so the slope falls back to 1 and every
        // position gives the one value.
        EXPECT_EQ(single.getValueForControlPosition(position, &slope), int32Value(42)) << position;
        EXPECT_FLOAT_EQ(slope, 1.0f);
        // No break point to read: the integer 0, with a neutral slope.
        slope = 0.0f;
        EXPECT_EQ(empty.getValueForControlPosition(position, &slope), int32Value(0)) << position;
        EXPECT_FLOAT_EQ(slope, 1.0f);
    }
    for (int32_t value : {-100, 42, 1000}) {
        // Every value maps to the single point's position.
        EXPECT_FLOAT_EQ(single.getControlPositionForValue(int32Value(value)), 0.3f) << value;
        EXPECT_FLOAT_EQ(empty.getControlPositionForValue(int32Value(value)), 0.0f) << value;
    }
}

TEST(ControlTaper, BreakPointsAreHeldSorted)
{
    // Positions arrive out of order and two share 0.5.
    const PiecewiseLinearParameterControlTaper taper = makeTaper(
        {{1.0f, int32Value(100)}, {0.0f, int32Value(0)}, {0.5f, int32Value(10)}, {0.5f, int32Value(20)}});
    const auto& breakPoints = taper.getBreakPoints();
    ASSERT_EQ(breakPoints.size(), 4u);
    const float positions[] = {0.0f, 0.5f, 0.5f, 1.0f};
    // A new point goes before points at the same position.
    const int32_t values[] = {0, 20, 10, 100};
    for (size_t i = 0; i < breakPoints.size(); ++i) {
        EXPECT_EQ(breakPoints[i].controlPosition, positions[i]) << i;
        EXPECT_EQ(breakPoints[i].value, int32Value(values[i])) << i;
    }
}

TEST(ControlTaper, FloatBreakPointIsCopiedAtTheEndsAndReadAsZeroInside)
{
    const PiecewiseLinearParameterControlTaper taper = makeTaper({{0.0f, floatValue(3.5f)}, {1.0f, int32Value(100)}});
    // At and before the first point the float comes back as it is; inside the segment it reads as
    // 0, so halfway to 100 gives 50.
    EXPECT_EQ(taper.getValueForControlPosition(0.0f, nullptr), floatValue(3.5f));
    EXPECT_EQ(taper.getValueForControlPosition(-0.5f, nullptr), floatValue(3.5f));
    EXPECT_EQ(taper.getValueForControlPosition(0.5f, nullptr), int32Value(50));
}

TEST(ControlTaper, ExtremeValuesDoNotOverflow)
{
    const PiecewiseLinearParameterControlTaper taper = makeTaper({{0.0f, int32Value(int32Min)}, {1.0f, int32Value(int32Max)}});
    float slope = 0.0f;
    // The span 4294967295 is computed in 64 bits and becomes 2^32 as a float, so 0.5 gives 2^31 -
    // 2^31 = 0.
    EXPECT_EQ(taper.getValueForControlPosition(0.5f, &slope), int32Value(0));
    EXPECT_FLOAT_EQ(slope, 4294967295.0f);
    // 0.9999999f is stored as 1 - 2^-23; times 2^32 that is 2^32 - 512, and adding -2^31 gives
    // 2147483136.
    EXPECT_EQ(taper.getValueForControlPosition(0.9999999f, nullptr), int32Value(2147483136));
    EXPECT_EQ(taper.getValueForControlPosition(1.0f, nullptr), int32Value(int32Max));
    // (0 - int32Min) / 2^32 is exactly 0.5.
    EXPECT_FLOAT_EQ(taper.getControlPositionForValue(int32Value(0)), 0.5f);
}

TEST(ControlTaper, FromMessage)
{
    NebuProtocolMessage::ControlTaper none;
    // A message with no taper type yields no taper.
    EXPECT_FALSE(ParameterControlTaper::createFromMessage(none));

    NebuProtocolMessage::ControlTaper empty;
    // Setting the piecewise type with no break points still yields a taper, which behaves as an
    // empty one.
    empty.mutable_piecewise_linear();
    const auto emptyTaper = ParameterControlTaper::createFromMessage(empty);
    ASSERT_TRUE(emptyTaper);
    EXPECT_EQ(emptyTaper->getValueForControlPosition(0.5f, nullptr), int32Value(0));
    EXPECT_FLOAT_EQ(emptyTaper->getControlPositionForValue(int32Value(7)), 0.0f);

    NebuProtocolMessage::ControlTaper reversed;
    auto* high = reversed.mutable_piecewise_linear()->add_break_point();
    high->set_control_position(1.0f);
    high->mutable_value()->set_int_value(100);
    auto* low = reversed.mutable_piecewise_linear()->add_break_point();
    low->set_control_position(0.0f);
    // The points are given high position first, and the low one has no value set.
    const auto taper = ParameterControlTaper::createFromMessage(reversed);
    ASSERT_TRUE(taper);
    const auto& breakPoints = dynamic_cast<PiecewiseLinearParameterControlTaper&>(*taper).getBreakPoints();
    ASSERT_EQ(breakPoints.size(), 2u);
    EXPECT_EQ(breakPoints[0].controlPosition, 0.0f);
    // An absent value reads as the empty Value: null.
    EXPECT_EQ(breakPoints[0].value, Variant());
    EXPECT_EQ(breakPoints[1].value, int32Value(100));
    // The null value reads as 0, so halfway between 0 and 100 gives 50.
    EXPECT_EQ(taper->getValueForControlPosition(0.5f, nullptr), int32Value(50));

    // Refilling replaces the break points.
    taper->setFromMessage(empty);
    EXPECT_TRUE(dynamic_cast<PiecewiseLinearParameterControlTaper&>(*taper).getBreakPoints().empty());
}

TEST(ControlTaper, WritesBreakPointsInOrderAndAppends)
{
    const PiecewiseLinearParameterControlTaper taper = makeCurve();
    NebuProtocolMessage::ControlTaper message;
    taper.writeToMessage(&message);
    // Writing selects the piecewise linear case and keeps the sorted order.
    ASSERT_EQ(message.taper_type_case(), NebuProtocolMessage::ControlTaper::kPiecewiseLinear);
    ASSERT_EQ(message.piecewise_linear().break_point_size(), 3);
    EXPECT_EQ(message.piecewise_linear().break_point(1).control_position(), 0.5f);
    EXPECT_EQ(message.piecewise_linear().break_point(2).value().int_value(), 100);

    PiecewiseLinearParameterControlTaper copy;
    copy.setFromMessage(message);
    EXPECT_EQ(copy.getValueForControlPosition(0.75f, nullptr), int32Value(55));

    taper.writeToMessage(&message);
    // A second write appends three more points rather than replacing the first three.
    EXPECT_EQ(message.piecewise_linear().break_point_size(), 6);
}

TEST(ControlTaper, DescriptorRoutesThroughItsTaper)
{
    PiecewiseLinearParameterControlTaper curve = makeCurve();
    RangeDescriptor range(0, 100);
    range.taper = &curve;
    // With a taper the descriptor's value comes from the curve: 0.25 gives 5 as on the taper
    // alone, and -2 gives the first point's value.
    EXPECT_EQ(range.getValueForControlPosition(0.25f, false, 1.0f), int32Value(5));
    EXPECT_EQ(range.getValueForControlPosition(-2.0f, false, 1.0f), int32Value(0));
    EXPECT_FLOAT_EQ(range.getControlPositionForValue(int32Value(55)), 0.75f);
    // The value is clamped to the range before the taper sees it.
    EXPECT_FLOAT_EQ(range.getControlPositionForValue(int32Value(500)), 1.0f);

    // The local slope, not the span, sets the snap grid: 100000 per unit of
    // travel gives a grid of 100 where the span alone would give none.
    PiecewiseLinearParameterControlTaper steep = makeTaper({{0.0f, int32Value(0)}, {1.0f, int32Value(100000)}});
    range.taper = &steep;
    EXPECT_EQ(range.getValueForControlPosition(0.12345f, false, 1.0f), int32Value(12345));
    EXPECT_EQ(range.getValueForControlPosition(0.12345f, true, 1.0f), int32Value(12300));

    // Two break points at one position: an infinite slope means no grid.
    PiecewiseLinearParameterControlTaper vertical = makeTaper({{0.5f, int32Value(77)}, {0.5f, int32Value(0)}});
    range.taper = &vertical;
    EXPECT_EQ(range.getValueForControlPosition(0.7f, true, 1.0f), int32Value(77));
    EXPECT_EQ(range.getValueForControlPosition(0.2f, true, 1.0f), int32Value(0));

    PiecewiseLinearParameterControlTaper empty;
    range.taper = &empty;
    // An empty taper gives 0 both ways, even with snapping on.
    EXPECT_EQ(range.getValueForControlPosition(0.5f, true, 1.0f), int32Value(0));
    EXPECT_FLOAT_EQ(range.getControlPositionForValue(int32Value(50)), 0.0f);
}

} // namespace
} // namespace Pelmora
