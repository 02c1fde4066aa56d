#pragma once

#include <cstddef>
#include <cstdint>

namespace Pelmora {

// A sequential source of raw bytes. Sizes and positions are 64-bit so that
// files of any size are described truthfully.
class DataStreamReadBase
{
public:
    virtual ~DataStreamReadBase() = default;

    virtual void close() {}

    virtual std::int64_t getSize() const = 0;

    // origin 0: from the start, 1: from the current position, else from the end.
    virtual bool seek(std::int64_t offset, int origin) = 0;

    virtual std::int64_t getPosition() = 0;

    // True only when exactly count bytes were read.
    virtual bool read(void* buffer, std::size_t count) = 0;
};

} // namespace Pelmora
