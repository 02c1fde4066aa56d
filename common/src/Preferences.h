#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace Pelmora::Marivelle::Preferences {

// The preferences file lies in the folder "NEBU/marivelle" of the user's
// configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. The framework alone would put it under the home folder.
juce::File configurationFolder();

// The options of the application's preferences file: "<name>.preferences"
// in that folder, XML, saved 3000 ms after a change.
juce::PropertiesFile::Options options(const juce::String& applicationName);

} // namespace Pelmora::Marivelle::Preferences
