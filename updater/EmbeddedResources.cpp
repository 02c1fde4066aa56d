/*
 * Finds blocks compiled into the program by identifier, using a linear scan of the generated table
 * that compares a 31-multiplier hash first and then the full string. Also builds the update
 * package's identifier from a version string.
 */
#include "EmbeddedResources.h"

#include "EmbeddedResourceTable.h"

#include <cstring>

namespace Pelmora::Marivelle {

std::int32_t embeddedResourceHash(const char* identifier)
{
    std::uint32_t hash = 0;
    for (const char* c = identifier; *c != 0; ++c)
        hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    return static_cast<std::int32_t>(hash);
}

const char* findEmbeddedResource(const char* identifier, int& size)
{
    size = 0;
    if (identifier == nullptr || *identifier == 0)
        return nullptr;
    const std::int32_t hash = embeddedResourceHash(identifier);
    for (int i = 0; i < embeddedBlockCount; ++i) {
        const EmbeddedBlock& block = embeddedBlocks[i];
        // The hash alone would hand a colliding name someone else's block.
        if (embeddedResourceHash(block.identifier) != hash || std::strcmp(block.identifier, identifier) != 0)
            continue;
        size = static_cast<int>(block.end - block.begin);
        return block.begin;
    }
    return nullptr;
}

std::string packageResourceIdentifier(const std::string& applicationVersion)
{
    std::string identifier = "marivelle_";
    for (char c : applicationVersion)
        identifier += c == '.' ? '_' : c;
    return identifier + "_zip";
}

} // namespace Pelmora::Marivelle
