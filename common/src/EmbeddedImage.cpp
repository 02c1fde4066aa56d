#include "EmbeddedImage.h"

#include "EmbeddedResources.h"

namespace Pelmora::Marivelle {

juce::Image decodeEmbeddedImage(const char* identifier)
{
    int size = 0;
    const char* data = findEmbeddedResource(identifier, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

} // namespace Pelmora::Marivelle
