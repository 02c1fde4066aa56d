/*
 * Builds the options for the preferences file, placing it under the user's configuration folder
 * instead of the framework's home-folder default.
 */
#include "Preferences.h"

#include <cstdlib>

namespace Pelmora::Marivelle::Preferences {

namespace {

constexpr const char* folderName = "NEBU/marivelle";
constexpr int saveDelayMs = 3000;

} // namespace

juce::File configurationFolder()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (configHome != nullptr && juce::File::isAbsolutePath(configHome))
        return juce::File(configHome);
    return juce::File("~/.config");
}

juce::PropertiesFile::Options options(const juce::String& applicationName)
{
    juce::PropertiesFile::Options result;
    result.applicationName = applicationName;
    result.filenameSuffix = ".preferences";
    // An absolute folder name replaces the framework's home-folder default.
    result.folderName = configurationFolder().getChildFile(folderName).getFullPathName();
    result.osxLibrarySubFolder = "Application Support";
    result.commonToAllUsers = false;
    // Key names are matched with case taken into account.
    result.ignoreCaseOfKeyNames = false;
    result.doNotSave = false;
    result.millisecondsBeforeSaving = saveDelayMs;
    result.storageFormat = juce::PropertiesFile::storeAsXML;
    result.processLock = nullptr;
    return result;
}

} // namespace Pelmora::Marivelle::Preferences
