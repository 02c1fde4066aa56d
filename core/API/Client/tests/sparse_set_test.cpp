/*
 * Tests SparseSet<long long>, which holds a set of integers as a flat, sorted vector of half-open
 * [first, end) bounds. They also test writeSparseSet and readSparseSet, which move a set to and
 * from a protobuf repeated int64 field of range pairs. The table cases pin down how touching and
 * overlapping ranges merge, how membership, size and index lookup read the bounds, and what
 * happens at both ends of the 64-bit range. The wire cases fix the reading rules: pairs in any
 * order are joined, empty and reversed pairs and an odd last entry add nothing, and the output is
 * replaced rather than merged. Two seeded random tests compare every result with a plain std::set
 * holding the same values.
 */
#include "API/Client/SparseSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pelmora::SparseSet;
using RowIds = SparseSet<long long>;
using Wire = google::protobuf::RepeatedField<std::int64_t>;

// The two ends of the 64-bit range, used to probe overflow in bound arithmetic.
constexpr long long int64Min = std::numeric_limits<long long>::min();
constexpr long long int64Max = std::numeric_limits<long long>::max();

// Adds the pairs one by one in the given order, so the cases can show that the merge result does
// not depend on that order.
RowIds withRanges(std::initializer_list<std::pair<long long, long long>> ranges)
{
    RowIds set;
    for (const auto& range : ranges)
        set.addRange(range.first, range.second);
    return set;
}

Wire wireOf(std::initializer_list<std::int64_t> entries)
{
    Wire wire;
    for (std::int64_t entry : entries)
        wire.Add(entry);
    return wire;
}

TEST(SparseSet, AddingRangesKeepsTheCanonicalUnion)
{
    struct Case {
        const char* what;
        std::initializer_list<std::pair<long long, long long>> ranges;
        std::vector<long long> bounds;
    };
    // Each bounds list is the flat [first, end) pairs after every addition. For "values 3,4,5,9",
    // [3,4), [4,5) and [5,6) touch and join into [3,6), while [9,10) stays apart. Empty and
    // reversed ranges add nothing.
    const Case cases[] = {
        { "empty range", { { 5, 5 } }, {} },
        { "reversed range", { { 7, 3 } }, {} },
        { "values 3,4,5,9", { { 3, 4 }, { 4, 5 }, { 5, 6 }, { 9, 10 } }, { 3, 6, 9, 10 } },
        { "touching after", { { 0, 10 }, { 10, 20 } }, { 0, 20 } },
        { "touching before", { { 10, 20 }, { 0, 10 } }, { 0, 20 } },
        { "before all others", { { 10, 20 }, { 0, 5 } }, { 0, 5, 10, 20 } },
        { "after all others", { { 0, 5 }, { 10, 20 } }, { 0, 5, 10, 20 } },
        { "bridging two", { { 0, 10 }, { 15, 30 }, { 5, 20 } }, { 0, 30 } },
        { "inside one", { { 0, 10 }, { 2, 8 } }, { 0, 10 } },
        { "covering several", { { 2, 3 }, { 5, 6 }, { 8, 9 }, { 0, 100 } }, { 0, 100 } },
        { "in a gap", { { 0, 2 }, { 10, 12 }, { 4, 6 } }, { 0, 2, 4, 6, 10, 12 } },
        { "filling a gap exactly", { { 0, 2 }, { 4, 6 }, { 2, 4 } }, { 0, 6 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(withRanges(c.ranges).getBounds(), c.bounds) << c.what;
}

TEST(SparseSet, ContainsSizeAndValueAt)
{
    // Holds {3, 4, 5, 9}. The ends 6 and 10 are excluded because ranges are half-open.
    const RowIds set = withRanges({ { 3, 6 }, { 9, 10 } });
    EXPECT_TRUE(set.contains(3));
    EXPECT_TRUE(set.contains(5));
    EXPECT_FALSE(set.contains(6));
    EXPECT_FALSE(set.contains(2));
    EXPECT_TRUE(set.contains(9));
    EXPECT_FALSE(set.contains(10));

    // size counts values, not ranges. valueAt(i) gives the i-th smallest value, and any index
    // outside 0..size-1, such as 4 or -1, yields 0.
    EXPECT_EQ(set.size(), 4);
    EXPECT_EQ(set.valueAt(0), 3);
    EXPECT_EQ(set.valueAt(3), 9);
    EXPECT_EQ(set.valueAt(4), 0);
    EXPECT_EQ(set.valueAt(-1), 0);

    EXPECT_EQ(RowIds().size(), 0);
    EXPECT_EQ(RowIds().valueAt(0), 0);
}

TEST(SparseSet, SingleIdsAreOneValueRanges)
{
    // addValue(v) adds [v, v+1). The repeated 7 changes nothing, and 7 and 8 touch, so they join
    // into [7, 9).
    RowIds set;
    for (long long id : { 7LL, 8LL, 7LL, 20LL })
        set.addValue(id);
    EXPECT_EQ(set.getBounds(), (std::vector<long long> { 7, 9, 20, 21 }));
    EXPECT_EQ(set.size(), 3);
}

TEST(SparseSet, TheEndsOfTheInt64RangeDoNotOverflow)
{
    // The largest id has no end that fits, so it is not added.
    RowIds largest;
    largest.addValue(int64Max);
    EXPECT_TRUE(largest.isEmpty());

    // Ranges that start at the smallest value still join when they overlap or touch. valueAt(4)
    // counts up from that value to min+4.
    RowIds fromMin = withRanges({ { int64Min, int64Min + 3 } });
    fromMin.addRange(int64Min, int64Min + 1);
    fromMin.addRange(int64Min + 3, int64Min + 5);
    EXPECT_EQ(fromMin.getBounds(), (std::vector<long long> { int64Min, int64Min + 5 }));
    EXPECT_TRUE(fromMin.contains(int64Min));
    EXPECT_EQ(fromMin.valueAt(4), int64Min + 4);

    // int64Max itself is never a member, since it can only be an exclusive end. Adding max-3
    // touches the range and joins it.
    RowIds nearMax = withRanges({ { int64Max - 2, int64Max } });
    nearMax.addValue(int64Max - 3);
    EXPECT_EQ(nearMax.getBounds(), (std::vector<long long> { int64Max - 3, int64Max }));
    EXPECT_FALSE(nearMax.contains(int64Max));
    EXPECT_EQ(nearMax.valueAt(2), int64Max - 1);

    // [min, max) holds 2^64-1 values, too many for a signed 64-bit count. valueAt(max) gives
    // min+max, which is -1.
    const RowIds everything = withRanges({ { int64Min, int64Max } });
    EXPECT_EQ(everything.size(), int64Max); // 2^64 - 1 values, saturated
    EXPECT_EQ(everything.valueAt(int64Max), -1);
    EXPECT_TRUE(everything.contains(-1));
    EXPECT_TRUE(everything.contains(0));
}

TEST(SparseSetWire, WritesRangePairsAndReadsTheirUnion)
{
    // The wire starts with 99, so the test shows that writing replaces its content.
    Wire wire = wireOf({ 99 });
    writeSparseSet(withRanges({ { 3, 6 }, { 9, 10 } }), wire);
    EXPECT_EQ(std::vector<std::int64_t>(wire.begin(), wire.end()), (std::vector<std::int64_t> { 3, 6, 9, 10 }));

    writeSparseSet(RowIds(), wire);
    EXPECT_EQ(wire.size(), 0);

    struct Case {
        const char* what;
        std::initializer_list<std::int64_t> entries;
        std::vector<long long> bounds;
    };
    // Reading joins pairs the way addRange does: [10,20) and [15,30) give [10,30). It skips empty
    // and reversed pairs and ignores an odd last entry.
    const Case cases[] = {
        { "overlapping pairs", { 10, 20, 15, 30 }, { 10, 30 } },
        { "odd last entry", { 1, 2, 3 }, { 1, 2 } },
        { "empty pair and odd entry", { 5, 5, 7 }, {} },
        { "pairs out of order", { 50, 60, 0, 10 }, { 0, 10, 50, 60 } },
        { "reversed pair", { 9, 4 }, {} },
        { "nothing", {}, {} },
    };
    for (const Case& c : cases) {
        // Starts as [1000, 2000), so each case shows that reading replaces the set.
        RowIds read = withRanges({ { 1000, 2000 } });
        readSparseSet(wireOf(c.entries), read);
        EXPECT_EQ(read.getBounds(), c.bounds) << c.what;
    }
}

TEST(SparseSetWire, WriteThenReadGivesTheSameSet)
{
    // Round trips include ranges at both ends of the 64-bit range and one across zero.
    const RowIds sets[] = {
        RowIds(),
        withRanges({ { 3, 6 }, { 9, 10 } }),
        withRanges({ { int64Min, int64Min + 1 }, { -5, 5 }, { int64Max - 1, int64Max } }),
    };
    for (const RowIds& original : sets) {
        Wire wire;
        writeSparseSet(original, wire);
        RowIds read;
        readSparseSet(wire, read);
        EXPECT_EQ(read, original);
    }
}

// Compares every operation with a plain std::set over a small window, at
// zero and at both ends of the 64-bit range.
TEST(SparseSet, AgreesWithASetModel)
{
    // A fixed seed keeps the random cases the same on every run.
    std::mt19937_64 random(20240611);
    const long long origins[] = { 0, int64Min, int64Max - 64 };
    for (long long origin : origins) {
        for (int round = 0; round < 200; ++round) {
            RowIds set;
            std::set<long long> model;
            // Offsets stay within a 64-value window. first may exceed end, and such a reversed
            // range adds nothing to either the set or the model. At the top origin, ends stay at
            // or below max-1.
            std::uniform_int_distribution<int> offset(0, 63);
            std::uniform_int_distribution<int> count(1, 12);
            const int additions = count(random);
            for (int i = 0; i < additions; ++i) {
                const long long first = origin + offset(random);
                const long long end = origin + offset(random);
                set.addRange(first, end);
                for (long long v = first; v < end; ++v)
                    model.insert(v);
            }

            SCOPED_TRACE(testing::Message() << "origin " << origin << " round " << round);
            const std::vector<long long>& bounds = set.getBounds();
            // An even number of bounds in strictly rising order means every touching or
            // overlapping range was joined.
            ASSERT_EQ(bounds.size() % 2, 0u);
            for (std::size_t i = 1; i < bounds.size(); ++i)
                ASSERT_LT(bounds[i - 1], bounds[i]);

            ASSERT_EQ(set.size(), static_cast<std::int64_t>(model.size()));
            for (int v = 0; v < 64; ++v)
                ASSERT_EQ(set.contains(origin + v), model.count(origin + v) == 1) << v;
            std::int64_t index = 0;
            for (long long v : model)
                ASSERT_EQ(set.valueAt(index++), v);
            // One index past the last value yields 0.
            ASSERT_EQ(set.valueAt(index), 0);
        }
    }
}

// Large unsorted wire input, read against a plain std::set of every value it
// covers and against adding its pairs one by one: overlapping, touching,
// empty and reversed pairs and an odd last entry all occur.
TEST(SparseSetWire, ReadingManyUnsortedPairsAgreesWithASetModel)
{
    std::mt19937_64 random(20240917);
    const long long origins[] = { 0, int64Min, int64Max - 300000 };
    for (long long origin : origins) {
        for (int round = 0; round < 3; ++round) {
            // Lengths from -3 to 9 make empty and reversed pairs common. first+9 stays inside the
            // 300000-value window, so no end overflows at the top origin.
            std::uniform_int_distribution<long long> start(10, 299990);
            std::uniform_int_distribution<int> length(-3, 9);
            Wire wire;
            std::set<long long> model;
            RowIds oneByOne;
            for (int pair = 0; pair < 20000; ++pair) {
                const long long first = origin + start(random);
                const long long end = first + length(random);
                wire.Add(first);
                wire.Add(end);
                oneByOne.addRange(first, end);
                for (long long v = first; v < end; ++v)
                    model.insert(v);
            }
            // The odd entry must be ignored, so it appears in neither oneByOne nor the model.
            wire.Add(origin + 5); // an odd last entry

            // Starts as {1}, which must be gone after reading.
            RowIds read = withRanges({ { 1, 2 } });
            readSparseSet(wire, read);

            SCOPED_TRACE(testing::Message() << "origin " << origin << " round " << round);
            EXPECT_EQ(read, oneByOne);
            ASSERT_EQ(read.size(), static_cast<std::int64_t>(model.size()));
            // Rebuilds the bounds from the sorted model values. A value equal to the last end
            // extends the current run, and any other value opens a new one.
            std::vector<long long> modelBounds;
            for (long long v : model) {
                if (!modelBounds.empty() && modelBounds.back() == v)
                    modelBounds.back() = v + 1;
                else
                    modelBounds.insert(modelBounds.end(), { v, v + 1 });
            }
            EXPECT_EQ(read.getBounds(), modelBounds);
        }
    }
}

} // namespace
