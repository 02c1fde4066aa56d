// The update package's manifest grammar and check, fed as zip archives, and
// the package that the build makes and embeds.
#include "EmbeddedResources.h"
#include "PackageBuilder.h"
#include "UpdatePackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace UpdateTest {
namespace {

using Pelmora::Marivelle::UpdatePackage;

// Counts the check's progress; never asks it to stop.
class CountingListener : public Pelmora::RemoteFileSystem::ProgressListener {
public:
    // Keeps the total the check announces, so the test can compare it with the sum of the
    // progress.
    void setTotalSize(std::uint64_t bytes) override { total = bytes; }
    // Each call is one block of progress: its bytes go into done and the call is counted in
    // blocks.
    void addProgress(std::int64_t bytes) override
    {
        done += static_cast<std::uint64_t>(bytes);
        ++blocks;
    }
    bool shouldStop() override { return false; }

    std::uint64_t total = 0;
    std::uint64_t done = 0;
    int blocks = 0;
};

// The defaults match what an invalid package reports: total 0, with version and estimate not set.
struct Outcome {
    std::uint64_t total = 0;
    juce::String version;
    int timeEstimate = 0;
};

// Runs the check over a zip held in memory. The block outlives the package because both live only
// for this call.
Outcome validate(const juce::MemoryBlock& zip)
{
    UpdatePackage package(zip.getData(), zip.getSize());
    CountingListener listener;
    Outcome outcome;
    outcome.total = package.validatePackage(outcome.version, outcome.timeEstimate, listener);
    return outcome;
}

// Entries sit under the folder "1.0.3/", while manifest lines give only the base name.
const PackageEntry fileA{"1.0.3/a.bin", fileBytes("a", 3000)};
const PackageEntry fileB{"1.0.3/b.bin", fileBytes("b", 100000)};
// A valid file line is the base name, one space, then the 32 lower-case hex digits of the MD5
// digest.
const std::string lineA = "a.bin " + md5Hex(fileA.bytes);
const std::string lineB = "b.bin " + md5Hex(fileB.bytes);
// Under one block: the check makes no pauses.
const std::uint64_t totalAB = 103000;

// Makes the upper-case digest case, which must be refused. The cast to unsigned char keeps toupper
// away from negative char values, which it does not accept.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(UpdatePackageManifest, GrammarAsTheReaderTakesIt)
{
    // version and timeEstimate default to the values in head, so only the cases that differ give
    // their own.
    struct Case {
        const char* what;
        std::string manifest;
        bool valid;
        const char* version = "2.0";
        int timeEstimate = 3;
    };
    const std::string head = "VERSION 2.0\nTIME_EST 3 Minutes\n";
    // A one-byte string holding a zero byte; as part of a literal, the zero would end the C string
    // there.
    const std::string zero(1, '\0');
    // The cases show the rules: any of the four line ends is accepted; a later VERSION or TIME_EST
    // line replaces an earlier one; text after the VERSION keyword becomes the version
    // ("VERSION_NOTES x" gives "NOTES x"); an estimate that overflows is cut to 1440, while zero,
    // negative or text is refused; for duplicate lines the later digest counts; any empty line is
    // refused; and every listed name must exist.
    const Case cases[] = {
        {"line feeds", head + lineA + "\n" + lineB + "\n", true},
        {"carriage return line feeds", "VERSION 2.0\r\nTIME_EST 3 Minutes\r\n" + lineA + "\r\n" + lineB + "\r\n", true},
        {"carriage returns", "VERSION 2.0\rTIME_EST 3 Minutes\r" + lineA + "\r" + lineB + "\r", true},
        {"zero bytes", "VERSION 2.0" + zero + "TIME_EST 3 Minutes" + zero + lineA + zero + lineB + zero, true},
        {"no final line feed", head + lineA + "\n" + lineB, true},
        {"version last, keyword anywhere", "TIME_EST 3\n" + lineA + "\n" + lineB + "\nVERSION_NOTES x\n", true,
         "NOTES x"},
        {"later version and time replace", "VERSION 1.0\nTIME_EST 9\n" + head + lineA + "\n" + lineB + "\n", true},
        {"estimate of a day at most", "VERSION 2.0\nTIME_EST 99999999999999999999\n" + lineA + "\n" + lineB + "\n",
         true, "2.0", 1440},
        {"estimate zero", "VERSION 2.0\nTIME_EST 0 Minutes\n" + lineA + "\n" + lineB + "\n", false},
        {"estimate as text", "VERSION 2.0\nTIME_EST soon\n" + lineA + "\n" + lineB + "\n", false},
        {"estimate negative", "VERSION 2.0\nTIME_EST -5\n" + lineA + "\n" + lineB + "\n", false},
        {"keywords alone", "VERSION\nTIME_EST\n" + lineA + "\n" + lineB + "\n", false},
        {"no version", "TIME_EST 3\n" + lineA + "\n" + lineB + "\n", false},
        {"no file line", head, false},
        {"three tokens", head + "a.bin  " + md5Hex(fileA.bytes) + "\n" + lineB + "\n", false},
        {"trailing space", head + lineA + " \n" + lineB + "\n", false},
        {"31-digit digest", head + lineA.substr(0, lineA.size() - 1) + "\n" + lineB + "\n", false},
        {"33-digit digest", head + lineA + "0\n" + lineB + "\n", false},
        {"upper-case digest", head + "a.bin " + upper(md5Hex(fileA.bytes)) + "\n" + lineB + "\n", false},
        {"duplicate line, the later right", head + "a.bin " + md5Hex(fileB.bytes) + "\n" + lineA + "\n" + lineB
         + "\n", true},
        {"duplicate line, the later wrong", head + lineA + "\na.bin " + md5Hex(fileB.bytes) + "\n" + lineB + "\n",
         false},
        {"missing entry", head + lineA + "\n" + lineB + "\nc.bin " + md5Hex("") + "\n", false},
        {"trailing empty line", head + lineA + "\n" + lineB + "\n\n", false},
        {"empty line between", head + lineA + "\n\n" + lineB + "\n", false},
        {"a name that is only a suffix", head + lineA + "\n" + "1.0.3/" + lineB + "\n", false},
        {"quoted name", head + lineA + "\n\"b.bin\" " + md5Hex(fileB.bytes) + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same archive: the manifest first, then a.bin and b.bin.
        const Outcome outcome = validate(makeZip({{"1.0.3/install.info", c.manifest}, fileA, fileB}));
        // An invalid package gives a total of 0; its version and estimate are not checked.
        if (!c.valid) {
            EXPECT_EQ(outcome.total, 0u);
            continue;
        }
        // totalAB is 3000 + 100000: only the listed files count toward it, not the manifest.
        EXPECT_EQ(outcome.total, totalAB);
        EXPECT_EQ(outcome.version, c.version);
        EXPECT_EQ(outcome.timeEstimate, c.timeEstimate);
    }
}

TEST(UpdatePackageManifest, FilesAreMatchedByTheirWholeBaseName)
{
    const std::string manifest = "VERSION 2.0\nTIME_EST 3\n" + lineA + "\n" + lineB + "\n";
    struct Case {
        const char* what;
        std::vector<PackageEntry> extra;
        bool valid;
    };
    // Entries ending in "/" are folders and are skipped, and unlisted files are ignored. A base
    // name seen twice anywhere in the archive, a second manifest, "." or "..", and a control
    // character in a name are refused. xa.bin holds b's bytes, so it is accepted only because its
    // name is not taken as a.bin.
    const Case cases[] = {
        {"folder entries are skipped", {{"1.0.3/", ""}, {"1.0.3/docs/", ""}}, true},
        {"an unlisted file", {{"1.0.3/notes.txt", "x"}}, true},
        {"one base name twice", {{"other/a.bin", fileA.bytes}}, false},
        {"a second manifest", {{"old/install.info", manifest}}, false},
        {"a parent folder", {{"1.0.3/..", "x"}}, false},
        {"the folder itself", {{"1.0.3/.", "x"}}, false},
        {"a control character", {{"1.0.3/a\tb", "x"}}, false},
        {"a longer name with the same ending", {{"1.0.3/xa.bin", fileB.bytes}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extra entries come first in directory order, where a match by
        // the end of the name would have taken them.
        std::vector<PackageEntry> entries = c.extra;
        // The manifest and the two listed files go after the extras.
        entries.insert(entries.end(), {{"1.0.3/install.info", manifest}, fileA, fileB});
        EXPECT_EQ(validate(makeZip(entries)).total, c.valid ? totalAB : 0u);
    }
}

TEST(UpdatePackageManifest, AListedFileThatEndsEarlyIsInvalid)
{
    const std::string manifest = "VERSION 2.0\nTIME_EST 3\n" + lineA + "\n" + lineB + "\n";
    const juce::MemoryBlock zip = makeZip({{"1.0.3/install.info", manifest}, fileA, fileB});
    // b.bin is given a stated size of 110000 while its data holds 100000 bytes, so reading it ends
    // early and the check must return 0.
    EXPECT_EQ(validate(withStatedSize(zip, "1.0.3/b.bin", 110000)).total, 0u);
}

// The framework's string operations run past the end of a UTF-8 sequence
// that is cut short: a name or line that is not UTF-8 must be refused before
// any of them reads it (AddressSanitizer saw them read past the name).
TEST(UpdatePackageManifest, NamesAndLinesThatAreNotUtf8AreRefused)
{
    const std::string manifest = "VERSION 2.0\nTIME_EST 3\n" + lineA + "\n" + lineB + "\n";
    // The zip writer takes names as text: the bytes are put in afterwards.
    juce::MemoryBlock badName = makeZip({{"1.0.3/install.info", manifest}, fileA, fileB, {"1.0.3/cut", "x"}});
    auto* bytes = static_cast<char*>(badName.getData());
    const std::string from = "1.0.3/cut";
    int replaced = 0;
    // The bound keeps each comparison inside the block.
    for (std::size_t i = 0; i + from.size() <= badName.getSize(); ++i)
        if (std::equal(from.begin(), from.end(), bytes + i)) {
            // The last byte of "cut" becomes 0xf0, a UTF-8 lead byte that announces three more
            // bytes, and the name ends right after it. The name's length does not change, so the
            // zip headers stay consistent.
            bytes[i + from.size() - 1] = '\xf0';
            ++replaced;
        }
    // The name is stored twice in a zip, so both copies must change.
    ASSERT_EQ(replaced, 2); // the local header and the central directory
    EXPECT_EQ(validate(badName).total, 0u);

    // The same cut-short sequence, this time at the end of the VERSION line inside the manifest.
    const std::string badLine = "VERSION 2.0\xf0\nTIME_EST 3\n" + lineA + "\n" + lineB + "\n";
    EXPECT_EQ(validate(makeZip({{"1.0.3/install.info", badLine}, fileA, fileB})).total, 0u);
}

TEST(UpdatePackageManifest, TheBuildsPackageIsValidWithEveryDigestMatching)
{
    int size = 0;
    const char* block = Pelmora::Marivelle::findEmbeddedResource(
        Pelmora::Marivelle::packageResourceIdentifier(PELMORA_APPLICATION_VERSION).c_str(), size);
    ASSERT_NE(block, nullptr);

    UpdatePackage package(block, static_cast<std::size_t>(size));
    // files() keeps the order of the archive, with the manifest first.
    ASSERT_EQ(package.getNumEntries(), 5);
    const char* names[] = {"install.info", "rootfs.tgz", "Marivelle_KeyScannerFirmware.bin",
                           "Marivelle_Panel0Firmware.bin", "Marivelle_Panel1Firmware.bin"};
    const std::int64_t sizes[] = {266, 5389805, 15852, 53020, 12696};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(package.files()[static_cast<std::size_t>(i)].baseName, names[i]);
        EXPECT_EQ(package.files()[static_cast<std::size_t>(i)].size, sizes[i]);
    }

    CountingListener listener;
    juce::String version;
    int timeEstimate = 0;
    // The total leaves out the manifest's 266 bytes: 5389805 + 15852 + 53020 + 12696 = 5471373.
    EXPECT_EQ(package.validatePackage(version, timeEstimate, listener), 5471373u);
    EXPECT_EQ(version, PELMORA_APPLICATION_VERSION);
    EXPECT_EQ(timeEstimate, 1);
    // total and done must agree, so the progress reaches exactly the announced size.
    EXPECT_EQ(listener.total, 5471373u);
    EXPECT_EQ(listener.done, 5471373u);
    // 42 blocks of the root file system and one for each firmware image.
    EXPECT_EQ(listener.blocks, 45);
}

} // namespace
} // namespace UpdateTest
