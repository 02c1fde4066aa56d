#pragma once

// The table of blocks that the build generates (EmbeddedResourceBlocks.cpp).

namespace Pelmora::Marivelle {

struct EmbeddedBlock {
    const char* identifier;
    const char* begin;
    const char* end;
};

extern const EmbeddedBlock embeddedBlocks[];
extern const int embeddedBlockCount;

} // namespace Pelmora::Marivelle
