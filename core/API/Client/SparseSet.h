#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_field.h>

namespace Pelmora {

// A set of integers held as sorted half-open ranges: bounds (first, end,
// first, end, ...) strictly increasing, so every set has one form and
// ranges neither overlap nor touch. The sound library keeps database row
// ids in SparseSet<long long>. Arithmetic stays within T at its ends.
template <typename T>
class SparseSet {
    static_assert(std::is_integral<T>::value, "SparseSet holds integers");
    using Unsigned = typename std::make_unsigned<T>::type;

public:
    // The union with [first, end); nothing when end <= first.
    void addRange(T first, T end)
    {
        if (end <= first)
            return;

        // A range that ends at or after `first` joins the new one.
        auto low = std::lower_bound(bounds.begin(), bounds.end(), first);
        std::size_t eraseFrom = static_cast<std::size_t>(low - bounds.begin());
        T newFirst = first;
        if (eraseFrom % 2 == 1) {
            --eraseFrom;
            newFirst = bounds[eraseFrom];
        }

        // A range that starts at or before `end` joins it too.
        auto high = std::upper_bound(bounds.begin(), bounds.end(), end);
        std::size_t eraseTo = static_cast<std::size_t>(high - bounds.begin());
        T newEnd = end;
        if (eraseTo % 2 == 1) {
            newEnd = bounds[eraseTo];
            ++eraseTo;
        }

        bounds.erase(bounds.begin() + eraseFrom, bounds.begin() + eraseTo);
        const T inserted[] = { newFirst, newEnd };
        bounds.insert(bounds.begin() + eraseFrom, std::begin(inserted), std::end(inserted));
    }

    // Adds [value, value + 1). The largest T has no end that T can hold, so
    // it is never added.
    void addValue(T value)
    {
        if (value == std::numeric_limits<T>::max())
            return;
        addRange(value, static_cast<T>(value + 1));
    }

    // Replaces the set by the union of the ranges, given in any order; an
    // empty or reversed range adds nothing. Sorting first keeps this at
    // O(n log n), where adding the ranges one by one shifts the bounds each
    // time and grows with the square of their number.
    void assignUnion(std::vector<std::pair<T, T>> ranges)
    {
        ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                    [](const std::pair<T, T>& range) { return range.second <= range.first; }),
                     ranges.end());
        std::sort(ranges.begin(), ranges.end(),
                  [](const std::pair<T, T>& a, const std::pair<T, T>& b) { return a.first < b.first; });
        bounds.clear();
        bounds.reserve(ranges.size() * 2);
        for (const auto& [first, end] : ranges) {
            // Overlapping or touching the last range: it grows.
            if (!bounds.empty() && first <= bounds.back()) {
                bounds.back() = std::max(bounds.back(), end);
                continue;
            }
            bounds.push_back(first);
            bounds.push_back(end);
        }
    }

    bool contains(T value) const
    {
        const auto above = std::upper_bound(bounds.begin(), bounds.end(), value);
        return (above - bounds.begin()) % 2 == 1;
    }

    // The number of values, saturated at the largest std::int64_t.
    std::int64_t size() const
    {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const std::uint64_t length = rangeLength(i);
            if (length > maxSize - total)
                return static_cast<std::int64_t>(maxSize);
            total += length;
        }
        return static_cast<std::int64_t>(total);
    }

    // The n-th smallest value counting from 0; 0 when there is none.
    T valueAt(std::int64_t index) const
    {
        if (index < 0)
            return 0;
        auto remaining = static_cast<std::uint64_t>(index);
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            const std::uint64_t length = rangeLength(i);
            if (remaining < length)
                return static_cast<T>(static_cast<Unsigned>(bounds[i]) + static_cast<Unsigned>(remaining));
            remaining -= length;
        }
        return 0;
    }

    bool isEmpty() const { return bounds.empty(); }
    void clear() { bounds.clear(); }

    const std::vector<T>& getBounds() const { return bounds; }

    bool operator==(const SparseSet& other) const { return bounds == other.bounds; }
    bool operator!=(const SparseSet& other) const { return bounds != other.bounds; }

private:
    static constexpr std::uint64_t maxSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    std::uint64_t rangeLength(std::size_t firstIndex) const
    {
        return static_cast<Unsigned>(bounds[firstIndex + 1]) - static_cast<Unsigned>(bounds[firstIndex]);
    }

    std::vector<T> bounds;
};

// The wire form of row-id sets: repeated int64 pairs (first, end, ...).
// Reading takes the union of the pairs in any order and ignores an odd last
// entry.
void readSparseSet(const google::protobuf::RepeatedField<std::int64_t>& wire, SparseSet<long long>& set);
void writeSparseSet(const SparseSet<long long>& set, google::protobuf::RepeatedField<std::int64_t>& wire);

} // namespace Pelmora
