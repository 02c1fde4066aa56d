/*
 * Checks a local update folder before it is uploaded. It parses the manifest file into version,
 * time-estimate and file-to-digest entries, then runs a first pass over the listed files to
 * confirm they exist and to sum their sizes. The listener gets setTotalSize before any
 * addProgress. A second pass then computes each file's MD5 and compares its lowercase hex text
 * with the manifest. digestPauseMs spaces the chunk reads so the sleeps add up to about
 * digestPauseBudgetMs over the whole pass.
 */
#include "API/Client/RemoteFileSystem.h"

#include "API/Client/BinaryFileRead.h"
#include "API/Client/MD5.h"
#include "API/Client/Thread.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <string>

namespace Pelmora {
namespace {

constexpr const char* versionMarker = "VERSION";
constexpr const char* timeEstimateMarker = "TIME_EST";
// The values start after the marker and one separator.
constexpr std::size_t versionValueStart = 8;
constexpr std::size_t timeEstimateValueStart = 9;
// A digest line must hold exactly this many characters: two hex digits for each of the 16 digest
// bytes.
constexpr std::size_t digestTextLength = 32;

std::string digestText(const unsigned char* digest)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        // A buffer size of 3 leaves room for two lowercase hex digits and the terminator; "%02x"
        // keeps a leading zero, so byte 0x0a becomes "0a".
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// A listed name is read relative to the update folder; one that is absolute
// or climbs with ".." would make the check read files outside it.
bool staysInsideFolder(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    // The loop runs while start <= size so that a final empty segment is also checked. For
    // example, "a/../b" splits into "a", "..", "b" and is rejected, while "a/" gives "a" and ""
    // and passes.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        // The comparison covers the whole segment, so a name such as "..x" is allowed; only a
        // segment that is exactly ".." is rejected.
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

struct Manifest
{
    std::string version;
    std::string timeEstimateText;
    int timeEstimate = 0;
    std::map<std::string, std::string> digests; // file name -> digest text
};

// False when a file line is malformed.
bool readManifest(std::istream& in, Manifest& manifest)
{
    std::string line;
    while (std::getline(in, line)) {
        // The manifest is written with CRLF line ends; read it as text would
        // be read on the system it comes from.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        // The markers are found anywhere in a line and tested before the file-line rule. If a
        // marker appears on several lines, the last such line wins.
        if (line.find(versionMarker) != std::string::npos) {
            manifest.version = line.size() > versionValueStart ? line.substr(versionValueStart) : std::string();
            continue;
        }
        if (line.find(timeEstimateMarker) != std::string::npos) {
            manifest.timeEstimateText =
                line.size() > timeEstimateValueStart ? line.substr(timeEstimateValueStart) : std::string();
            // atoi gives 0 for text that is not a number, and the check after parsing rejects a
            // zero estimate.
            manifest.timeEstimate = std::atoi(manifest.timeEstimateText.c_str());
            continue;
        }

        Poco::StringTokenizer tokens(line, " ",
                                     Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
        // Any other line, a blank one included, must split into exactly a name and a 32-character
        // digest, or the whole manifest is rejected.
        if (tokens.count() != 2 || tokens[1].size() != digestTextLength)
            return false;
        if (!staysInsideFolder(tokens[0]))
            return false;
        // If a name is listed twice, the later digest replaces the earlier one. The map also keeps
        // the names sorted, so both passes visit the files in name order.
        manifest.digests[tokens[0]] = tokens[1];
    }
    return true;
}

} // namespace

std::uint64_t RemoteFileSystem::validateUpdateFolder(const Poco::Path& folder, std::string& version,
                                                     int& timeEstimate, ProgressListener* listener)
{
    Manifest manifest;
    {
        // Binary mode keeps the '\r' that readManifest strips. The inner scope closes the file
        // before the listed files are read.
        std::ifstream in(Poco::Path(folder, manifestFileName).toString(), std::ios::binary);
        if (!in || !readManifest(in, manifest))
            return 0;
    }
    if (manifest.version.empty() || manifest.timeEstimateText.empty() || manifest.timeEstimate == 0
        || manifest.digests.empty())
        return 0;

    std::uint64_t total = 0;
    for (const auto& [name, digest] : manifest.digests) {
        if (listener != nullptr && listener->shouldStop())
            break;
        Poco::File file(Poco::Path(folder, name));
        // A listed name that is missing, or that is not a regular file, fails the whole check.
        if (!file.exists() || !file.isFile())
            return 0;
        total += file.getSize();
    }
    // A return of 0 already means failure, so a manifest whose files are all empty fails too.
    if (total == 0)
        return 0;

    // The output parameters are set before the digest pass, so they may hold the manifest's values
    // even when a later digest mismatch returns 0.
    version = manifest.version;
    timeEstimate = manifest.timeEstimate;
    if (listener != nullptr)
        listener->setTotalSize(total);

    const int pauseMs = digestPauseMs(total);
    for (const auto& [name, expected] : manifest.digests) {
        if (listener != nullptr && listener->shouldStop())
            return total;
        unsigned char digest[MD5_DIGEST_SIZE];
        if (!computeFileMd5(Poco::Path(folder, name), digest, listener, pauseMs))
            return 0;
        if (digestText(digest) != expected)
            return 0;
    }
    return total;
}

int RemoteFileSystem::digestPauseMs(std::uint64_t totalBytes)
{
    // The pauses spread about digestPauseBudgetMs over the whole pass so the
    // check stays visible on the progress bar. Less than one whole chunk
    // leaves nothing to spread it over: no pause then.
    const std::uint64_t wholeChunks = totalBytes / chunkSize;
    if (wholeChunks == 0)
        return 0;
    // Integer division. For example, 1,310,720 bytes is 10 chunks, giving 2000 / 10 = 200 ms per
    // chunk. 52,428,800 bytes is 400 chunks, giving 5 ms, which is below 10 and becomes 0.
    const int pauseMs = static_cast<int>(digestPauseBudgetMs / wholeChunks);
    return pauseMs < shortestDigestPauseMs ? 0 : pauseMs;
}

bool RemoteFileSystem::computeFileMd5(const Poco::Path& file, unsigned char* digest, ProgressListener* listener,
                                      int pauseMs)
{
    try {
        MD5_CTX context;
        MD5_Init(&context);

        BinaryFileRead reader;
        if (!reader.open(file.toString().c_str()))
            return false;

        // One chunk-sized buffer is allocated up front and reused for every read.
        std::string chunk(chunkSize, '\0');
        std::uint64_t remaining = static_cast<std::uint64_t>(reader.getSize());
        while (remaining > 0) {
            if (listener != nullptr && listener->shouldStop())
                break;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize));
            if (!reader.read(chunk.data(), n))
                return false;
            MD5_Update(&context, chunk.data(), n);
            remaining -= n;
            if (listener != nullptr) {
                listener->addProgress(static_cast<std::int64_t>(n));
                if (pauseMs != 0)
                    Thread::sleep(pauseMs);
            }
        }
        // The file is closed before the digest is finalized; the digest covers exactly the bytes
        // fed to MD5_Update.
        reader.close();
        MD5_Final(digest, &context);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace Pelmora
