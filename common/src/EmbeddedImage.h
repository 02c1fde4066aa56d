#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Pelmora::Marivelle {

// Finds a block that the program carries in its image by its identifier: the
// block's address and, in size, its length; null with size 0 when there is
// none. The program that embeds the blocks provides it, so that the
// application base needs nothing of the program built on it.
using EmbeddedResourceLookup = const char* (*)(const char* identifier, int& size);

// The image of an embedded PNG block, decoded once through the framework's
// image cache; an invalid image when there is no look-up or no such block.
juce::Image decodeEmbeddedImage(EmbeddedResourceLookup lookup, const char* identifier);

} // namespace Pelmora::Marivelle
