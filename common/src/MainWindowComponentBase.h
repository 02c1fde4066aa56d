#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Pelmora::Marivelle {

// The base of every main component: the application tells it of connection
// changes, and it owns the status panel shown while no instrument is
// connected. The derived class places the panel.
class MainWindowComponentBase : public juce::Component {
public:
    // The texts shown while no instrument is connected.
    class ConnectionComponent : public juce::Component {
    public:
        ConnectionComponent();
        ~ConnectionComponent() override;

        // The message line is shown exactly when its text is not empty.
        void setText(const juce::String& title, const juce::String& message);

        void paint(juce::Graphics& g) override;
        void resized() override;

    private:
        std::unique_ptr<juce::Label> statusLabel;
        std::unique_ptr<juce::Label> subMessageLabel;
    };

    static constexpr juce::uint32 backgroundColour = 0xff242424;

    MainWindowComponentBase();
    ~MainWindowComponentBase() override;

    virtual void connected();
    virtual void disconnected();
    // True while an operation that must survive a disconnect is under way
    // (an install: the instrument is rebooting).
    virtual bool isBusy() { return false; }
    // True while a thread of this component may still be inside a call on
    // the client; the application connects only once it is false, since a
    // connect replaces the client's stubs.
    virtual bool isBackgroundWorkRunning() { return false; }

    void updateConnectionStatus();
    void paint(juce::Graphics& g) override;

protected:
    std::unique_ptr<ConnectionComponent> connectionComponent;
};

} // namespace Pelmora::Marivelle
