#include "API/Client/SparseSet.h"

namespace Pelmora {

void readSparseSet(const google::protobuf::RepeatedField<std::int64_t>& wire, SparseSet<long long>& set)
{
    set.clear();
    for (int i = 0; i + 1 < wire.size(); i += 2)
        set.addRange(wire.Get(i), wire.Get(i + 1));
}

void writeSparseSet(const SparseSet<long long>& set, google::protobuf::RepeatedField<std::int64_t>& wire)
{
    wire.Clear();
    const std::vector<long long>& bounds = set.getBounds();
    wire.Reserve(static_cast<int>(bounds.size()));
    for (long long bound : bounds)
        wire.Add(bound);
}

} // namespace Pelmora
