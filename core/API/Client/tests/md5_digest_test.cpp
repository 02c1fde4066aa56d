/*
 * Checks the MD5 routines: Init, then any number of Update calls, then Final. The tests compare
 * against fixed digests and cover message lengths around the final padding block. They also check
 * that splitting the input, feeding it byte by byte, or starting it at an unaligned address leaves
 * the digest unchanged, and that Final zeroes the context. digestInPieces feeds one message in
 * caller-chosen pieces, and toHex turns the result into lowercase hex for comparison.
 */
#include "API/Client/MD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes each of the MD5_DIGEST_SIZE bytes as two lowercase hex digits. The three-byte buffer
// holds the two digits plus snprintf's terminator.
std::string toHex(const unsigned char* digest)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < Pelmora::MD5_DIGEST_SIZE; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Feeds the message in pieces ending at the given cut positions.
std::string digestInPieces(const std::string& message, const std::vector<std::size_t>& cuts)
{
    Pelmora::MD5_CTX ctx;
    Pelmora::MD5_Init(&ctx);
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        // Cuts must be nondecreasing and no larger than the message size. A repeated cut feeds a
        // zero-length piece, which is exactly what some splits below exercise.
        Pelmora::MD5_Update(&ctx, message.data() + start, cut - start);
        start = cut;
    }
    // Feeds whatever follows the last cut. This is the whole message when there are no cuts, and
    // an empty piece when the last cut equals the size.
    Pelmora::MD5_Update(&ctx, message.data() + start, message.size() - start);
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    Pelmora::MD5_Final(digest, &ctx);
    return toHex(digest);
}

std::string digestOf(const std::string& message)
{
    return digestInPieces(message, {});
}

TEST(Md5Digest, MatchesTheRfc1321TestSuite)
{
    struct Case { const char* message; const char* digest; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // On a mismatch, the quoted message is printed so that the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(digestOf(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5Digest, LengthsAroundTheClosingBlockBoundary)
{
    // 55 bytes still fit the padding and length in one block, 56 need a
    // second one; 63..65 straddle a whole block.
    struct Case { std::size_t length; const char* digest; };
    const Case cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digestOf(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

TEST(Md5Digest, SplitFeedingGivesTheSameDigest)
{
    std::string message;
    // i*7+3 reaches 6996. Converting to char keeps the low byte, so the 1000 bytes cycle through
    // many different values.
    for (int i = 0; i < 1000; ++i)
        message += static_cast<char>(i * 7 + 3);
    const std::string whole = digestOf(message);

    const std::vector<std::vector<std::size_t>> splits = {
        {0, 0, 0},                  // empty pieces first
        {1, 2, 3, 4, 5},            // byte by byte at the start
        {55, 56, 63, 64, 65},       // cuts right around block ends
        {63, 127, 191},             // one short of every block
        {64, 128, 192, 256},        // exactly on block ends
        {100, 100, 100, 999, 1000}, // repeated and trailing empty pieces
        {3, 517},
    };
    for (const auto& cuts : splits)
        EXPECT_EQ(digestInPieces(message, cuts), whole);

    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < message.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(digestInPieces(message, everyByte), whole);
}

TEST(Md5Digest, UnalignedInputGivesTheSameDigest)
{
    const std::string message(300, 'q');
    // Eight spare bytes give each offset from 1 to 7 room for all 300 bytes. Starting at
    // data()+offset puts the input off the allocation's alignment.
    std::vector<char> storage(message.size() + 8);
    for (std::size_t offset = 1; offset < 8; ++offset) {
        std::copy(message.begin(), message.end(), storage.begin() + offset);
        Pelmora::MD5_CTX ctx;
        Pelmora::MD5_Init(&ctx);
        Pelmora::MD5_Update(&ctx, storage.data() + offset, message.size());
        unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
        Pelmora::MD5_Final(digest, &ctx);
        EXPECT_EQ(toHex(digest), digestOf(message)) << "offset " << offset;
    }
}

TEST(Md5Digest, FinalClearsTheContext)
{
    Pelmora::MD5_CTX ctx;
    Pelmora::MD5_Init(&ctx);
    // 15 is the length of the literal without its terminator.
    Pelmora::MD5_Update(&ctx, "secret material", 15);
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    Pelmora::MD5_Final(digest, &ctx);

    // Reads the whole context byte by byte, padding included. ASSERT stops at the first byte that
    // is not zero and reports its index.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

} // namespace
