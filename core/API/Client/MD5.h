#pragma once

#include <cstddef>
#include <cstdint>

namespace Pelmora {

// Streaming MD5 (RFC 1321) over a caller-owned context. The names mirror the
// classic C interface so that callers read familiarly; living in namespace
// Pelmora keeps them apart from any system crypto library linked beside us.
struct MD5_CTX
{
    std::uint32_t lo;         // bytes fed so far, low 29 bits
    std::uint32_t hi;         // bytes fed so far, divided by 2^29
    std::uint32_t a, b, c, d; // chaining words
    unsigned char buffer[64]; // bytes of the incomplete block
    std::uint32_t block[16];  // words of the block being transformed
};

constexpr std::size_t MD5_DIGEST_SIZE = 16;

void MD5_Init(MD5_CTX* ctx);

// Any size, including 0, any number of times.
void MD5_Update(MD5_CTX* ctx, const void* data, std::size_t size);

// Writes the 16-byte digest and wipes the context; MD5_Init before reuse.
void MD5_Final(unsigned char* result, MD5_CTX* ctx);

} // namespace Pelmora
