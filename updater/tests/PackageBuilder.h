#pragma once

// Update packages made on the fly for the tests: zip archives with any
// entries, names and manifests, built by the framework's zip writer.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace UpdateTest {

struct PackageEntry {
    std::string name;
    std::string bytes;
};

// The MD5 of the bytes as 32 lowercase hexadecimal digits.
std::string md5Hex(const std::string& bytes);

// Bytes that differ from file to file, the same in every run.
std::string fileBytes(const std::string& seed, std::size_t size);

// A zip archive of the entries, deflated, in the order given.
juce::MemoryBlock makeZip(const std::vector<PackageEntry>& entries);

// The archive with the uncompressed size that the central directory gives
// for the entry replaced: a package whose entry ends early.
juce::MemoryBlock withStatedSize(juce::MemoryBlock zip, const std::string& entryName, std::uint32_t size);

// "name md5\n" for each file.
std::string manifestLines(const std::vector<PackageEntry>& files);

} // namespace UpdateTest
