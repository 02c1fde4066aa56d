#pragma once

#include "ApplicationBase.h"

namespace Pelmora::Marivelle {

// The updater: finds the instrument, connects, and hosts the system update
// panel in its main window.
class UpdaterApplication : public ApplicationBase {
public:
    static constexpr const char* applicationName = "marivelle Updater";

    UpdaterApplication();
    ~UpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;

    std::unique_ptr<MainWindowComponentBase> createMainComponent() override;
    juce::String getHelpFile() override;
    EmbeddedResourceLookup getEmbeddedResourceLookup() override;
    juce::StringArray getMenuBarNames() override;
    void getMenuForIndex(juce::PopupMenu& menu, const juce::String& menuName) override;
};

} // namespace Pelmora::Marivelle
