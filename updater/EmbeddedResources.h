#pragma once

#include <cstdint>
#include <string>

namespace Pelmora::Marivelle {

// The blocks compiled into the program: the application icon, the logos of
// the maker and of the product, and the update package. An identifier is the
// block's file name with the hyphen dropped and every dot an underscore
// ("NebuLogo-small.png" is "NebuLogosmall_png"). Returns the block, which
// lives as long as the process, and its size; null with size 0 for a null,
// empty or unknown identifier. Safe on any thread.
const char* findEmbeddedResource(const char* identifier, int& size);

// The identifier of the update package for an application version:
// "marivelle_" + the version with its dots as underscores + "_zip".
std::string packageResourceIdentifier(const std::string& applicationVersion);

// The 32-bit hash that a lookup compares first: hash * 31 + each byte, the
// bytes taken as signed, wrapping.
std::int32_t embeddedResourceHash(const char* identifier);

} // namespace Pelmora::Marivelle
