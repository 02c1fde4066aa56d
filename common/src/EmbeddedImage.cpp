/*
 * Turns a block found through the program's look-up into a cached image, with an invalid image
 * whenever the look-up or block is missing.
 */
#include "EmbeddedImage.h"

namespace Pelmora::Marivelle {

juce::Image decodeEmbeddedImage(EmbeddedResourceLookup lookup, const char* identifier)
{
    if (lookup == nullptr)
        return {};
    int size = 0;
    const char* data = lookup(identifier, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

} // namespace Pelmora::Marivelle
