#pragma once

#include <cstdint>

namespace Pelmora {

// The identifier of an object of the instrument's tree. It carries the
// protocol's signed 64-bit object_id whole, but only the low 32 bits identify
// the object: two ids that differ in their high 32 bits are the same object.
class ObjectId {
public:
    constexpr ObjectId() = default;
    constexpr ObjectId(std::int64_t protocolId) : id(protocolId) {}

    constexpr std::int64_t value() const { return id; }
    constexpr std::uint32_t key() const { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(id)); }
    constexpr bool isNull() const { return key() == 0; }

    friend constexpr bool operator==(const ObjectId& a, const ObjectId& b) { return a.key() == b.key(); }
    friend constexpr bool operator!=(const ObjectId& a, const ObjectId& b) { return a.key() != b.key(); }
    friend constexpr bool operator<(const ObjectId& a, const ObjectId& b) { return a.key() < b.key(); }

private:
    std::int64_t id = 0;
};

} // namespace Pelmora
