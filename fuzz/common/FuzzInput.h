#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PelmoraFuzz {

// Reads a fuzz input front to back as small numbers and byte strings; past
// its end every read gives zeros and empty strings, so a target never has to
// check for the end itself.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }
    std::size_t remaining() const { return size - position; }

    std::uint8_t byte() { return empty() ? 0 : data[position++]; }

    template <class T>
    T integer()
    {
        T value{};
        const std::size_t n = std::min(sizeof value, remaining());
        std::memcpy(&value, data + position, n);
        position += n;
        return value;
    }

    // A number below bound (bound > 0).
    std::size_t below(std::size_t bound) { return integer<std::uint16_t>() % bound; }

    // A length byte, then that many bytes (fewer at the end).
    std::string shortString()
    {
        const std::size_t n = std::min<std::size_t>(byte(), remaining());
        std::string text(reinterpret_cast<const char*>(data + position), n);
        position += n;
        return text;
    }

    std::vector<std::uint8_t> shortBytes()
    {
        const std::string text = shortString();
        return {text.begin(), text.end()};
    }

    std::string rest()
    {
        std::string text(reinterpret_cast<const char*>(data + position), remaining());
        position = size;
        return text;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

} // namespace PelmoraFuzz
