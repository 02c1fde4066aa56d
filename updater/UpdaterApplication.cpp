/*
 * Configures the shared application base for the updater: its name and version, a main component
 * hosting the update panel, the help file path, the embedded resources, and a File, Device and
 * Help menu bar.
 */
#include "UpdaterApplication.h"

#include "EmbeddedResources.h"
#include "UpdaterMainComponent.h"

namespace Pelmora::Marivelle {

UpdaterApplication::UpdaterApplication() = default;

UpdaterApplication::~UpdaterApplication() = default;

const juce::String UpdaterApplication::getApplicationName()
{
    return applicationName;
}

const juce::String UpdaterApplication::getApplicationVersion()
{
    return PELMORA_APPLICATION_VERSION;
}

std::unique_ptr<MainWindowComponentBase> UpdaterApplication::createMainComponent()
{
    return std::make_unique<UpdaterMainComponent>();
}

juce::String UpdaterApplication::getHelpFile()
{
    // Dots become underscores: version 3.1.0 gives Documentation/marivelle_Updater_3_1_0.pdf.
    return "Documentation/marivelle_Updater_" + getApplicationVersion().replaceCharacter('.', '_') + ".pdf";
}

EmbeddedResourceLookup UpdaterApplication::getEmbeddedResourceLookup()
{
    return findEmbeddedResource;
}

juce::StringArray UpdaterApplication::getMenuBarNames()
{
    return { "File", "Device", "Help" };
}

void UpdaterApplication::getMenuForIndex(juce::PopupMenu& menu, const juce::String& menuName)
{
    // The updater builds only its File menu here; Device and Help come from the base class.
    if (menuName == "File") {
        addFileMenuItems(menu);
        return;
    }
    ApplicationBase::getMenuForIndex(menu, menuName);
}

} // namespace Pelmora::Marivelle
