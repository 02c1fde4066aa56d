/*
 * Builds test update packages in memory: seeded pseudo-random file contents, a deflated zip of
 * named entries, MD5 manifest lines, and a copy of an archive in which one entry's stated
 * uncompressed size is wrong. fileBytes and md5Hex supply the entries and manifests, makeZip packs
 * them, and withStatedSize rewrites an archive that makeZip has produced.
 */
#include "PackageBuilder.h"

#include "API/Client/MD5.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace UpdateTest {

std::string md5Hex(const std::string& bytes)
{
    Pelmora::MD5_CTX context;
    Pelmora::MD5_Init(&context);
    Pelmora::MD5_Update(&context, bytes.data(), bytes.size());
    unsigned char digest[Pelmora::MD5_DIGEST_SIZE];
    Pelmora::MD5_Final(digest, &context);
    std::string text;
    // Room for two hex digits plus the terminator that snprintf writes.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string fileBytes(const std::string& seed, std::size_t size)
{
    // The seed is hashed into the starting state, so different seeds give different streams while
    // one seed gives the same bytes on every run.
    std::uint32_t state = 2166136261u;
    for (unsigned char c : seed)
        state = (state ^ c) * 16777619u;
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top eight bits of the state after one linear congruential step.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

juce::MemoryBlock makeZip(const std::vector<PackageEntry>& entries)
{
    juce::ZipFile::Builder builder;
    // The fixed time stamp keeps the archive bytes the same from run to run, and level 6 deflates
    // each entry.
    for (const PackageEntry& entry : entries)
        builder.addEntry(new juce::MemoryInputStream(entry.bytes.data(), entry.bytes.size(), true), 6,
                         juce::String::fromUTF8(entry.name.data(), static_cast<int>(entry.name.size())),
                         juce::Time(2024, 0, 1, 12, 0));
    juce::MemoryOutputStream out;
    if (!builder.writeToStream(out, nullptr))
        throw std::runtime_error("the test package could not be written");
    return out.getMemoryBlock();
}

juce::MemoryBlock withStatedSize(juce::MemoryBlock zip, const std::string& entryName, std::uint32_t size)
{
    auto* bytes = static_cast<unsigned char*>(zip.getData());
    const std::size_t length = zip.getSize();
    // Central directory headers: signature, then the sizes at 20 and 24, the
    // name length at 28 and the name at 46.
    for (std::size_t at = 0; at + 46 <= length; ++at) {
        // Scans byte by byte for the central directory signature, so the local headers are never
        // changed.
        if (std::memcmp(bytes + at, "PK\x01\x02", 4) != 0)
            continue;
        // The name length is little-endian, so the bytes 0x0c 0x00 give a name of 12 characters.
        const std::size_t nameLength = bytes[at + 28] | (bytes[at + 29] << 8);
        if (at + 46 + nameLength > length
            || std::string(reinterpret_cast<char*>(bytes + at + 46), nameLength) != entryName)
            continue;
        // Writes the size little-endian over the stated uncompressed size, so 1000 (0x3E8) becomes
        // E8 03 00 00. Only the first entry whose name matches is changed.
        for (int k = 0; k < 4; ++k)
            bytes[at + 24 + k] = static_cast<unsigned char>(size >> (8 * k));
        return zip;
    }
    throw std::runtime_error("no entry " + entryName + " in the test package");
}

std::string manifestLines(const std::vector<PackageEntry>& files)
{
    std::string lines;
    for (const PackageEntry& file : files)
        lines += file.name.substr(file.name.rfind('/') + 1) + " " + md5Hex(file.bytes) + "\n";
    return lines;
}

} // namespace UpdateTest
