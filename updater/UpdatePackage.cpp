/*
 * Reads an update package held in memory as a zip archive and checks it before anything is sent.
 * The constructor lists the archive's file entries by base name. validatePackage then checks those
 * names, parses the manifest entry, sums the sizes of the files it lists, and recomputes each
 * file's MD5 against the listed digest, reporting progress and honouring stop requests through the
 * caller's listener. The same File records and openEntry streams later feed the transfer.
 */
#include "UpdatePackage.h"

#include "API/Client/MD5.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>

namespace Pelmora::Marivelle {
namespace {

// With the separator, a line "VERSION 2.1" gives substring(8) = "2.1".
constexpr const char* versionMarker = "VERSION";
constexpr const char* timeEstimateMarker = "TIME_EST";
// The values follow the marker and one separator.
constexpr int versionValueStart = 8;
// "TIME_EST" is eight characters, so its value starts at index 9: "TIME_EST 45" gives "45".
constexpr int timeEstimateValueStart = 9;
// The text of a 16-byte MD5 digest, two hex characters per byte.
constexpr int digestTextLength = 32;

// Entry names and manifest lines are the archive's bytes. The framework's
// string operations step over a UTF-8 sequence by its lead byte, past the end
// of one that is cut short, so text that is not UTF-8 is refused before any
// of them runs.
bool isUtf8(const juce::String& text)
{
    // With the largest int as the limit, the check runs to the terminating zero of the raw UTF-8
    // text.
    return juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), std::numeric_limits<int>::max());
}

juce::String baseNameOf(const juce::String& entryName)
{
    // A name without "/" comes back whole: "bin/app.img" gives "app.img", and "app.img" stays
    // "app.img".
    return entryName.fromLastOccurrenceOf("/", false, false);
}

bool isSafeBaseName(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (auto c = name.getCharPointer(); !c.isEmpty(); ++c) {
        const juce::juce_wchar character = *c;
        // Refuses code points below 0x20 and DEL; spaces and everything from 0x80 up pass.
        if (character < 0x20 || character == 0x7f)
            return false;
    }
    return true;
}

juce::String digestText(const unsigned char* digest)
{
    juce::String text;
    char pair[3];
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        // Each byte becomes two lower-case hex digits plus a terminating zero, hence three chars.
        // The manifest's digest is compared to this text exactly, so an upper-case digest in the
        // manifest never matches.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

} // namespace

// The stream wraps the caller's bytes without a copy, and the zip reader neither copies nor owns
// the stream. That is why block must be declared before archive and the caller's data must outlive
// both.
UpdatePackage::UpdatePackage(const void* data, std::size_t size)
    : block(data, size, false)
    , archive(&block, false)
{
    for (int i = 0; i < archive.getNumEntries(); ++i) {
        const juce::ZipFile::ZipEntry* entry = archive.getEntry(i);
        if (entry == nullptr)
            continue;
        // An empty base name is unsafe: such a package is refused.
        if (!isUtf8(entry->filename)) {
            fileList.push_back({i, juce::String(), entry->uncompressedSize});
            continue;
        }
        // Folder entries still count in getNumEntries but are never matched or transferred.
        if (entry->filename.endsWithChar('/'))
            continue;
        fileList.push_back({i, baseNameOf(entry->filename), entry->uncompressedSize});
    }
}

UpdatePackage::~UpdatePackage() = default;

int UpdatePackage::getNumEntries() const
{
    return archive.getNumEntries();
}

const UpdatePackage::File* UpdatePackage::findEntry(const juce::String& baseName) const
{
    for (const File& file : fileList)
        if (file.baseName == baseName)
            return &file;
    return nullptr;
}

std::unique_ptr<juce::InputStream> UpdatePackage::openEntry(const File& file)
{
    return std::unique_ptr<juce::InputStream>(archive.createStreamForEntry(file.zipIndex));
}

bool UpdatePackage::hasSafeNames() const
{
    // insert reports false for a name already seen, so a/x.bin followed by b/x.bin ends the check.
    std::set<juce::String> seen;
    for (const File& file : fileList)
        if (!isSafeBaseName(file.baseName) || !seen.insert(file.baseName).second)
            return false;
    return true;
}

std::int64_t UpdatePackage::timeEstimateOf(const juce::String& text)
{
    auto c = text.getCharPointer();
    while (!c.isEmpty() && juce::CharacterFunctions::isWhitespace(*c))
        ++c;
    bool negative = false;
    // Only one sign is taken: "+-5" stops at the second sign and yields 0.
    if (*c == '+' || *c == '-') {
        negative = *c == '-';
        ++c;
    }
    std::int64_t minutes = 0;
    // Each step is held at 1440, so the value never overflows: "99999" goes 9, 99, 999, then 1440
    // and stays there.
    for (; *c >= '0' && *c <= '9'; ++c)
        minutes = std::min<std::int64_t>(minutes * 10 + (*c - '0'), longestTimeEstimateMinutes);
    return negative ? -minutes : minutes;
}

bool UpdatePackage::readManifest(juce::InputStream& in, Manifest& manifest)
{
    while (!in.isExhausted()) {
        const juce::String line = in.readNextLine();
        if (!isUtf8(line))
            return false;
        // VERSION is tested first, so a line holding both markers sets only the version.
        if (line.contains(versionMarker)) {
            manifest.version = line.substring(versionValueStart);
            continue;
        }
        if (line.contains(timeEstimateMarker)) {
            manifest.timeEstimateText = line.substring(timeEstimateValueStart);
            manifest.timeEstimate = timeEstimateOf(manifest.timeEstimateText);
            continue;
        }
        juce::StringArray tokens;
        tokens.addTokens(line, " \t\r\n", "\"");
        // A blank line yields no tokens and fails the whole manifest. Only the digest's length is
        // checked here; a non-hex digest fails the later comparison.
        if (tokens.size() != 2 || tokens[1].length() != digestTextLength)
            return false;
        // A repeated name keeps its last digest, and the map's key order becomes the check order.
        manifest.digests[tokens[0]] = tokens[1];
    }
    return true;
}

bool UpdatePackage::isComplete(const Manifest& manifest)
{
    // A negative estimate is as useless as none.
    return manifest.version.isNotEmpty() && manifest.timeEstimateText.isNotEmpty() && manifest.timeEstimate > 0
           && !manifest.digests.empty();
}

int UpdatePackage::readFully(juce::InputStream& in, char* buffer, int count)
{
    int done = 0;
    // One read may return fewer bytes than asked. A read of 0 or less ends the loop, and the
    // caller compares the count it gets with what it wanted.
    while (done < count) {
        const int n = in.read(buffer + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool UpdatePackage::computeMD5(juce::InputStream& in, std::int64_t size, unsigned char* digest, int pauseMs,
                               RemoteFileSystem::ProgressListener& listener)
{
    try {
        MD5_CTX context;
        MD5_Init(&context);
        // A file smaller than a block needs no whole block.
        const auto bufferSize = std::clamp<std::int64_t>(size, 0, static_cast<std::int64_t>(blockSize));
        std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
        std::int64_t remaining = size;
        while (remaining > 0 && !listener.shouldStop()) {
            const int n = static_cast<int>(std::min<std::int64_t>(remaining, blockSize));
            if (readFully(in, buffer.data(), n) != n)
                return false;
            MD5_Update(&context, buffer.data(), static_cast<std::size_t>(n));
            remaining -= n;
            listener.addProgress(n);
            // pauseMs depends only on the package total, so the same pause follows every block of
            // every file.
            if (pauseMs != 0)
                juce::Thread::sleep(pauseMs);
        }
        MD5_Final(digest, &context);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::uint64_t UpdatePackage::validatePackage(juce::String& version, int& timeEstimate,
                                             RemoteFileSystem::ProgressListener& listener)
{
    if (!hasSafeNames())
        return 0;
    const File* manifestFile = findEntry(manifestName);
    if (manifestFile == nullptr)
        return 0;
    Manifest manifest;
    {
        std::unique_ptr<juce::InputStream> in = openEntry(*manifestFile);
        if (in == nullptr || !readManifest(*in, manifest) || !isComplete(manifest))
            return 0;
    }

    // The first pass only sums sizes, so the progress total is set before any byte is digested,
    // and a listed name without a file fails before any MD5 work.
    std::uint64_t total = 0;
    for (const auto& [name, digest] : manifest.digests) {
        if (listener.shouldStop())
            break;
        const File* file = findEntry(name);
        if (file == nullptr || file->size < 0)
            return 0;
        total += static_cast<std::uint64_t>(file->size);
    }
    // Refuses a manifest listing only empty files, and also a stop that came before any size was
    // added.
    if (total == 0)
        return 0;

    version = manifest.version;
    // The value fits an int: isComplete demands more than 0, and timeEstimateOf holds it at 1440
    // at most.
    timeEstimate = static_cast<int>(manifest.timeEstimate);
    listener.setTotalSize(total);

    const int pauseMs = RemoteFileSystem::digestPauseMs(total);
    for (const auto& [name, expected] : manifest.digests) {
        if (listener.shouldStop())
            break;
        const File* file = findEntry(name);
        if (file == nullptr)
            return 0;
        std::unique_ptr<juce::InputStream> in = openEntry(*file);
        unsigned char digest[MD5_DIGEST_SIZE];
        if (in == nullptr || !computeMD5(*in, file->size, digest, pauseMs, listener))
            return 0;
        // After a stop the partial digest is not compared, so the run ends with the total rather
        // than 0.
        if (!listener.shouldStop() && digestText(digest) != expected)
            return 0;
    }
    return total;
}

} // namespace Pelmora::Marivelle
