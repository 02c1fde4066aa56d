#pragma once

#include "MainWindowComponentBase.h"
#include "SystemUpdateComponent.h"

#include <memory>

namespace Pelmora::Marivelle {

// The updater's window content: a header with two logos over either the
// connection status (no instrument connected) or the system update panel.
class UpdaterMainComponent : public MainWindowComponentBase, private SystemUpdateComponent::Host {
public:
    // The logo strip along the top.
    class HeaderComponent : public juce::Component {
    public:
        HeaderComponent();
        void paint(juce::Graphics& g) override;

    private:
        juce::Image productLogo;
        juce::Image makerLogo;
    };

    static constexpr int headerHeight = 66;
    static constexpr int initialWidth = 800;
    static constexpr int initialHeight = 600;

    UpdaterMainComponent();
    ~UpdaterMainComponent() override;

    void resized() override;
    void connected() override;
    void disconnected() override;
    // True while the instrument installs and reboots.
    bool isBusy() override;
    bool isBackgroundWorkRunning() override;

    SystemUpdateComponent& getUpdatePanel() { return *updatePanel; }

private:
    // What the update panel asks of the application.
    void setBusy() override;
    void clearBusy() override;
    juce::String getConnectedName() const override;
    void quitApplication() override;

    std::unique_ptr<HeaderComponent> header;
    std::unique_ptr<SystemUpdateComponent> updatePanel;
};

} // namespace Pelmora::Marivelle
