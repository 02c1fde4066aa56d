#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Pelmora::Marivelle {

// The image of an embedded PNG block, decoded once through the framework's
// image cache; an invalid image when there is no such block.
juce::Image decodeEmbeddedImage(const char* identifier);

} // namespace Pelmora::Marivelle
