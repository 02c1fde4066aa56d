/*
 * Converts row-id sets to and from flat protobuf int64 lists of alternating first and end bounds.
 */
#include "API/Client/SparseSet.h"

namespace Pelmora {

void readSparseSet(const google::protobuf::RepeatedField<std::int64_t>& wire, SparseSet<long long>& set)
{
    std::vector<std::pair<long long, long long>> ranges;
    ranges.reserve(static_cast<std::size_t>(wire.size() / 2));
    // An odd last entry is dropped. Pairs may come in any order or overlap, because assignUnion
    // sorts and merges them.
    for (int i = 0; i + 1 < wire.size(); i += 2)
        ranges.emplace_back(wire.Get(i), wire.Get(i + 1));
    set.assignUnion(std::move(ranges));
}

void writeSparseSet(const SparseSet<long long>& set, google::protobuf::RepeatedField<std::int64_t>& wire)
{
    wire.Clear();
    // The bounds are already sorted and merged, so reading them back gives an equal set.
    const std::vector<long long>& bounds = set.getBounds();
    wire.Reserve(static_cast<int>(bounds.size()));
    for (long long bound : bounds)
        wire.Add(bound);
}

} // namespace Pelmora
