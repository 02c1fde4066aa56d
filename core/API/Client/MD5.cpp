/*
 * Streaming MD5 over a caller-owned context; the order of calls is MD5_Init, any number of
 * MD5_Update calls, then MD5_Final. MD5_Update keeps a 29-bit byte count plus an overflow word. It
 * holds an incomplete block in ctx->buffer and passes whole blocks straight from the caller's
 * memory to MD5_body, which runs the four 16-step rounds per 64-byte block. MD5_Final pads the
 * buffered tail, appends the bit length, writes the four chaining words as the digest and zeroes
 * the context.
 */
#include "API/Client/MD5.h"

#include <cstring>

namespace Pelmora {
namespace {

// Keeps lo below 2^29, so lo << 3, the bit count, fits in 32 bits; feeding exactly 2^29 bytes
// leaves lo at 0 and hi at 1.
constexpr std::uint32_t lowCountMask = 0x1fffffff;

// s must lie in 1..31, because a shift by 32 is undefined; the steps here use only 4 to 23.
inline std::uint32_t rotateLeft(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

inline std::uint32_t loadLittleEndian(const unsigned char* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // One unaligned load on little-endian machines; the bytes land in the
    // order RFC 1321 wants.
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
#else
    // The portable path assembles the word a byte at a time, independent of host byte order and
    // alignment.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
         | (std::uint32_t(p[3]) << 24);
#endif
}

// Writes byte by byte, so the result is little-endian on any host and p needs no alignment.
inline void storeLittleEndian(unsigned char* p, std::uint32_t word)
{
    p[0] = static_cast<unsigned char>(word);
    p[1] = static_cast<unsigned char>(word >> 8);
    p[2] = static_cast<unsigned char>(word >> 16);
    p[3] = static_cast<unsigned char>(word >> 24);
}

// The round functions in forms that give the textbook bits with a shorter
// dependency chain: F needs one operation less, and G's two halves share no
// bit, so adding them equals or-ing them and lets both run in parallel.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The word and constant are added first: they do not wait on b, c and d.
#define MD5_STEP(f, a, b, c, d, x, t, s)        \
    (a) += (x) + (t);                           \
    (a) += f((b), (c), (d));                    \
    (a) = rotateLeft((a), (s));                 \
    (a) += (b)

// Transforms whole 64-byte blocks; size is a non-zero multiple of 64.
const unsigned char* MD5_body(MD5_CTX* ctx, const unsigned char* data, std::size_t size)
{
    // The chaining words are kept in locals across all blocks and written back to ctx once at the
    // end.
    std::uint32_t a = ctx->a;
    std::uint32_t b = ctx->b;
    std::uint32_t c = ctx->c;
    std::uint32_t d = ctx->d;
    // The message words are kept in the context, so MD5_Final's wipe clears them as well.
    std::uint32_t* x = ctx->block;

    // The loop transforms a block before it tests size, which is why size must be non-zero.
    do {
        for (int i = 0; i < 16; ++i)
            x[i] = loadLittleEndian(data + 4 * i);

        // These values are saved for the feed-forward after the fourth round.
        const std::uint32_t savedA = a;
        const std::uint32_t savedB = b;
        const std::uint32_t savedC = c;
        const std::uint32_t savedD = d;

        // Each step updates the next word in the order a, d, c, b, so four steps cycle through all
        // four words. Every round uses each of the 16 message words once.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // Round two takes words starting at 1 in steps of 5 modulo 16: 1, 6, 11, 0, and so on.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Round three starts at word 5 and steps by 3: 5, 8, 11, 14, 1.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Round four starts at word 0 and steps by 7: 0, 7, 14, 5.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // The block's starting state is added back, wrapping modulo 2^32.
        a += savedA;
        b += savedB;
        c += savedC;
        d += savedD;

        data += 64;
        size -= 64;
    } while (size != 0);

    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;
    // Returns the pointer past the last block, so MD5_Update can copy the remaining tail from
    // there.
    return data;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

} // namespace

// The starting chaining words are fixed by the standard; the byte count starts at zero.
void MD5_Init(MD5_CTX* ctx)
{
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->lo = 0;
    ctx->hi = 0;
}

void MD5_Update(MD5_CTX* ctx, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);

    // Example: savedLo 0x1fffffc0 plus size 0x80 masks to 0x40, which is below savedLo, so hi
    // gains the carry. Sizes of 2^29 or more also add their high part to hi directly.
    const std::uint32_t savedLo = ctx->lo;
    ctx->lo = static_cast<std::uint32_t>((savedLo + size) & lowCountMask);
    if (ctx->lo < savedLo)
        ++ctx->hi;
    ctx->hi += static_cast<std::uint32_t>(size >> 29);

    // The count modulo 64, taken before this call, is the number of bytes already waiting in the
    // buffer.
    const std::size_t used = savedLo & 0x3f;
    if (used != 0) {
        const std::size_t available = 64 - used;
        // If the new bytes do not complete the block, they are only appended and no transform
        // runs.
        if (size < available) {
            std::memcpy(&ctx->buffer[used], bytes, size);
            return;
        }
        // Otherwise the buffered block is completed and transformed first, ahead of any bytes that
        // follow it.
        std::memcpy(&ctx->buffer[used], bytes, available);
        bytes += available;
        size -= available;
        MD5_body(ctx, ctx->buffer, 64);
    }

    if (size >= 64) {
        // Rounds down to whole blocks: size 150 transforms 128 bytes and leaves 22.
        bytes = MD5_body(ctx, bytes, size & ~std::size_t(0x3f));
        size &= 0x3f;
    }

    // The tail waits in the buffer for the next update or for MD5_Final.
    if (size != 0)
        std::memcpy(ctx->buffer, bytes, size);
}

void MD5_Final(unsigned char* result, MD5_CTX* ctx)
{
    std::size_t used = ctx->lo & 0x3f;
    // Room always exists here, because the buffer holds at most 63 bytes between calls.
    ctx->buffer[used++] = 0x80;

    std::size_t available = 64 - used;
    // The length needs the last 8 bytes of a block. With 55 bytes buffered, used becomes 56 and it
    // fits. With 56, used is 57, leaving 7 bytes, so that block is zero-filled and a second block
    // is padded.
    if (available < 8) {
        std::memset(&ctx->buffer[used], 0, available);
        MD5_body(ctx, ctx->buffer, 64);
        used = 0;
        available = 64;
    }
    std::memset(&ctx->buffer[used], 0, available - 8);

    // lo << 3 is the low 32 bits of the bit count, and hi, bytes divided by 2^29, is its high
    // word; 3 bytes give 24 here and 0 there.
    storeLittleEndian(&ctx->buffer[56], ctx->lo << 3);
    storeLittleEndian(&ctx->buffer[60], ctx->hi);
    MD5_body(ctx, ctx->buffer, 64);

    // The digest is the four chaining words, each in little-endian order.
    storeLittleEndian(&result[0], ctx->a);
    storeLittleEndian(&result[4], ctx->b);
    storeLittleEndian(&result[8], ctx->c);
    storeLittleEndian(&result[12], ctx->d);

    // Nothing of the message may linger in the caller's memory.
    volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(ctx);
    // Writing through volatile keeps the compiler from removing these stores as dead.
    for (std::size_t i = 0; i < sizeof *ctx; ++i)
        wipe[i] = 0;
}

} // namespace Pelmora
