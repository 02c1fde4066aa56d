/*
 * Tests RemoteFileSystem::validateUpdateFolder, which reads the install.info manifest of a folder.
 * The manifest holds a VERSION line, a TIME_EST line and one "name digest" line per file. The call
 * checks the MD5 of each listed file and returns the total byte count, or 0 on any failure,
 * reporting a total and per-chunk progress to a ProgressRecorder. Also tested are computeFileMd5,
 * which digests a file chunk by chunk and can be stopped by the listener, and digestPauseMs, which
 * spreads a pause budget over the chunks. Each fixture test runs in a fresh temporary folder. The
 * version and time-estimate outputs start at sentinels, so the tests can see whether the check
 * wrote them.
 */
#include "API/Client/MD5.h"
#include "API/Client/RemoteFileSystem.h"
#include "ProgressRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using Pelmora::RemoteFileSystem;
using Pelmora::Testing::ProgressRecorder;

// Lower-case hex of the 16-byte digest, the form the manifest must use. An upper-case copy of the
// same digest is rejected by the grammar cases.
std::string md5Hex(const std::string& content)
{
    Pelmora::MD5_CTX ctx;
    Pelmora::MD5_Init(&ctx);
    Pelmora::MD5_Update(&ctx, content.data(), content.size());
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    Pelmora::MD5_Final(digest, &ctx);
    std::string text;
    // Two hex digits plus the terminator snprintf writes.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Deterministic content. A different seed gives different bytes and so a different digest, which
// lets the cases swap digests between files.
std::string patterned(std::size_t size, int seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + seed) >> 3);
    return content;
}

class UpdateFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX of this buffer. The checked folder is base/package, which
        // leaves base itself free for a file outside the folder.
        char pattern[] = "/tmp/pelmora-update-folder-XXXXXX";
        base = ::mkdtemp(pattern);
        folder = base / "package";
        fs::create_directory(folder);
    }
    void TearDown() override { fs::remove_all(base); }

    void write(const fs::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    void writeManifest(const std::string& text) { write(folder / "install.info", text); }

    std::uint64_t check(ProgressRecorder& listener)
    {
        // version and timeEstimate are outputs of the check, written only in the cases shown
        // below.
        return RemoteFileSystem::validateUpdateFolder(Poco::Path(folder.string()), version, timeEstimate, &listener);
    }

    fs::path base;
    fs::path folder;
    std::string version = "untouched";
    int timeEstimate = -1;
};

TEST_F(UpdateFolder, ManifestGrammar)
{
    const std::string rootfs = patterned(5000, 1);
    const std::string panel = patterned(300, 2);
    const std::string rootfsDigest = md5Hex(rootfs);
    const std::string panelDigest = md5Hex(panel);
    const std::string header = "VERSION 1.0.3\nTIME_EST 12\n";
    // 5300 bytes, the expected result when both files check out.
    const std::uint64_t bothSizes = rootfs.size() + panel.size();

    struct Case {
        const char* what;
        std::string manifest;
        std::uint64_t expected;
    };
    // expected is the total byte count or 0. CRLF line ends and spaces around tokens are accepted,
    // while a tab, a blank line or a third token fail. A file listed twice counts once, with its
    // last digest. Digests must be exactly 32 lower-case hex characters. TIME_EST must be a
    // positive number. Names reaching outside the folder fail even though outside.bin exists there
    // with a matching digest.
    const Case cases[] = {
        {"well formed", header + "rootfs.tgz " + rootfsDigest + "\npanel0.bin " + panelDigest + "\n", bothSizes},
        {"CRLF line ends", "VERSION 1.0.3\r\nTIME_EST 12\r\nrootfs.tgz " + rootfsDigest + "\r\npanel0.bin "
                               + panelDigest + "\r\n", bothSizes},
        {"surplus blanks around tokens", "VERSION 1.0.3\nTIME_EST 12\n  rootfs.tgz   " + rootfsDigest + "  \n",
         rootfs.size()},
        {"listed twice: the last digest counts",
         header + "rootfs.tgz " + panelDigest + "\nrootfs.tgz " + rootfsDigest + "\n", rootfs.size()},
        {"digest of 31 characters", header + "rootfs.tgz " + rootfsDigest.substr(1) + "\n", 0},
        {"digest of 33 characters", header + "rootfs.tgz " + rootfsDigest + "0\n", 0},
        {"upper-case digest", header + "rootfs.tgz " + [&] {
             std::string upper = rootfsDigest;
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }() + "\n", 0},
        {"wrong digest", header + "rootfs.tgz " + panelDigest + "\n", 0},
        {"missing file", header + "absent.bin " + rootfsDigest + "\n", 0},
        {"listed folder", header + "subfolder " + rootfsDigest + "\n", 0},
        {"blank line", header + "\nrootfs.tgz " + rootfsDigest + "\n", 0},
        {"three tokens", header + "rootfs.tgz " + rootfsDigest + " extra\n", 0},
        {"tab between tokens", header + "rootfs.tgz\t" + rootfsDigest + "\n", 0},
        {"VERSION without value", "VERSION\nTIME_EST 12\nrootfs.tgz " + rootfsDigest + "\n", 0},
        {"no VERSION line", "TIME_EST 12\nrootfs.tgz " + rootfsDigest + "\n", 0},
        {"TIME_EST 0", "VERSION 1.0.3\nTIME_EST 0\nrootfs.tgz " + rootfsDigest + "\n", 0},
        {"TIME_EST letters", "VERSION 1.0.3\nTIME_EST soon\nrootfs.tgz " + rootfsDigest + "\n", 0},
        {"no file lines", header, 0},
        {"name climbing out of the folder", header + "../outside.bin " + md5Hex("outside") + "\n", 0},
        {"absolute name", header + (base / "outside.bin").string() + " " + md5Hex("outside") + "\n", 0},
    };

    write(folder / "rootfs.tgz", rootfs);
    write(folder / "panel0.bin", panel);
    write(base / "outside.bin", "outside");
    fs::create_directory(folder / "subfolder");

    // Outputs are reset before each case. On success they must hold the header values, one total
    // must be announced and the progress must add up to that total.
    for (const Case& c : cases) {
        writeManifest(c.manifest);
        version = "untouched";
        timeEstimate = -1;
        ProgressRecorder listener;
        EXPECT_EQ(check(listener), c.expected) << c.what;
        if (c.expected == 0)
            continue;
        EXPECT_EQ(version, "1.0.3") << c.what;
        EXPECT_EQ(timeEstimate, 12) << c.what;
        EXPECT_EQ(listener.totals, std::vector<std::uint64_t>{c.expected}) << c.what;
        EXPECT_EQ(listener.progressSum, static_cast<std::int64_t>(c.expected)) << c.what;
    }
}

TEST_F(UpdateFolder, FailuresBeforeTheDigestPassLeaveEverythingUntouched)
{
    // The listed file does not exist, so the check stops before any digest is computed. The
    // outputs keep their sentinels and no total is announced.
    writeManifest("VERSION 1.0.3\nTIME_EST 12\nabsent.bin " + md5Hex("") + "\n");
    ProgressRecorder listener;
    EXPECT_EQ(check(listener), 0u);
    EXPECT_EQ(version, "untouched");
    EXPECT_EQ(timeEstimate, -1);
    EXPECT_TRUE(listener.totals.empty());
}

TEST(DigestPause, BudgetIsSpreadOverTheWholeChunks)
{
    constexpr std::uint64_t chunk = RemoteFileSystem::chunkSize;
    struct Case {
        std::uint64_t totalBytes;
        int pauseMs;
    };
    // Cases match 2000 ms spread over whole chunks: one chunk gives 2000, 40 give 50, 200 give 10.
    // With 201 chunks the share is 9.95 ms, below 10, so it becomes 0. 200 chunks plus chunk-1
    // bytes is still 200 whole chunks.
    const Case cases[] = {
        { 1, 0 },                 // no whole chunk: nothing to divide by
        { chunk - 1, 0 },
        { chunk, 2000 },
        { 40 * chunk, 50 },       // 5 MiB
        { 200 * chunk, 10 },      // 25 MiB
        { 201 * chunk, 0 },       // a share below 10 ms is dropped
        { 200 * chunk + chunk - 1, 10 },
        { std::uint64_t(1) << 40, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteFileSystem::digestPauseMs(c.totalBytes), c.pauseMs) << c.totalBytes;
}

TEST_F(UpdateFolder, MissingManifestOrEmptyFilesFail)
{
    ProgressRecorder listener;
    // With no install.info the check returns 0 at once.
    EXPECT_EQ(check(listener), 0u) << "no install.info";

    write(folder / "empty.bin", "");
    writeManifest("VERSION 1.0.3\nTIME_EST 12\nempty.bin " + md5Hex("") + "\n");
    // A folder whose files add up to 0 bytes also returns 0, even when every digest matches.
    EXPECT_EQ(check(listener), 0u) << "a total of 0 bytes";
}

TEST_F(UpdateFolder, StopBetweenFilesReturnsTheTotalUnchecked)
{
    const std::string a = patterned(1000, 3);
    write(folder / "a.bin", a);
    write(folder / "b.bin", "b");
    // b's digest is wrong: only a stop before it can make the check pass.
    writeManifest("VERSION 2.0\nTIME_EST 3\na.bin " + md5Hex(a) + "\nb.bin " + md5Hex("not b") + "\n");

    ProgressRecorder listener;
    // Stops at the first progress report. The result is 1001, the full total of a and b, although
    // b was never checked.
    listener.stopWhen = [](const ProgressRecorder& r) { return r.progressSum > 0; };
    EXPECT_EQ(check(listener), 1001u);
    EXPECT_EQ(version, "2.0");
    EXPECT_EQ(timeEstimate, 3);
}

TEST_F(UpdateFolder, StopInsideAFileFailsItsDigest)
{
    // Three chunks. The stop after the first report cuts the digest short, so it no longer matches
    // and the check returns 0.
    const std::string big = patterned(3 * RemoteFileSystem::chunkSize, 4);
    write(folder / "big.bin", big);
    writeManifest("VERSION 2.0\nTIME_EST 3\nbig.bin " + md5Hex(big) + "\n");

    ProgressRecorder listener;
    listener.stopWhen = [](const ProgressRecorder& r) { return r.progressSum > 0; };
    EXPECT_EQ(check(listener), 0u);
    EXPECT_EQ(version, "2.0") << "the outputs are set once the sizes are known";
}

class FileDigest : public UpdateFolder
{
};

TEST_F(FileDigest, MatchesTheDigestOfTheWholeContentInChunks)
{
    const std::size_t chunk = RemoteFileSystem::chunkSize;
    // Sizes cover an empty file and each side of a chunk boundary.
    for (std::size_t size : {std::size_t(0), std::size_t(1), chunk - 1, chunk, chunk + 1, 3 * chunk + 17}) {
        const std::string content = patterned(size, 5);
        write(folder / "file", content);

        ProgressRecorder listener;
        unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
        ASSERT_TRUE(RemoteFileSystem::computeFileMd5(Poco::Path((folder / "file").string()), digest, &listener, 0));
        Pelmora::MD5_CTX ctx;
        Pelmora::MD5_Init(&ctx);
        Pelmora::MD5_Update(&ctx, content.data(), content.size());
        unsigned char expected[Pelmora::MD5_DIGEST_SIZE];
        Pelmora::MD5_Final(expected, &ctx);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), std::string(reinterpret_cast<char*>(expected), 16))
            << size << " bytes";
        EXPECT_EQ(listener.progressSum, static_cast<std::int64_t>(size));
        // One report per started chunk, the size divided by the chunk size rounded up, and none
        // for an empty file.
        EXPECT_EQ(listener.progress.size(), (size + chunk - 1) / chunk) << "one report per chunk";
    }
}

TEST_F(FileDigest, StopGivesTheDigestOfWhatWasRead)
{
    const std::string content = patterned(2 * RemoteFileSystem::chunkSize + 5, 6);
    write(folder / "file", content);
    ProgressRecorder listener;
    // Stops after the first report. The call still returns true, and the digest covers only the
    // first chunk.
    listener.stopWhen = [](const ProgressRecorder& r) { return r.progress.size() == 1; };
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    ASSERT_TRUE(RemoteFileSystem::computeFileMd5(Poco::Path((folder / "file").string()), digest, &listener, 0));

    const std::string firstChunk = content.substr(0, RemoteFileSystem::chunkSize);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex), md5Hex(firstChunk));
}

TEST_F(FileDigest, MissingFileLeavesTheDigestUnwritten)
{
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    // Filled with 0xAB so any write to the digest would show. The call also runs without a
    // listener.
    std::fill(std::begin(digest), std::end(digest), 0xAB);
    EXPECT_FALSE(RemoteFileSystem::computeFileMd5(Poco::Path((folder / "absent").string()), digest, nullptr, 0));
    for (unsigned char byte : digest)
        EXPECT_EQ(byte, 0xAB);
}

} // namespace
