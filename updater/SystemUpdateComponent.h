#pragma once

#include "ProgressBarComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Pelmora::Marivelle {

// The panel shown while an instrument is connected: its name and firmware
// version, the version the updater brings, a progress bar, a status line and
// Start/Cancel. It owns the update thread and runs a five-state machine on
// the message thread; every state change is a request carried out by one
// asynchronous update, and the last request before it runs wins. It decides
// the outcome of an update from the version the instrument reports after
// its reboot.
class SystemUpdateComponent : public juce::Component,
                              public juce::Button::Listener,
                              public juce::AsyncUpdater,
                              public juce::Timer {
public:
    enum State { Idle = 0, Validating = 1, Transferring = 2, Installing = 3, Result = 4 };

    // What the panel needs of the application it runs in. Message thread.
    class Host {
    public:
        virtual ~Host() = default;
        // Busy keeps the Device menu and other commands disabled.
        virtual void setBusy() = 0;
        virtual void clearBusy() = 0;
        // The DNS-SD instance name of the connected instrument.
        virtual juce::String getConnectedName() const = 0;
        // The Quit button of the Result screen.
        virtual void quitApplication() = 0;
    };

    // Sees every alert the panel shows, before it shows. Message thread.
    using AlertObserver = std::function<void(const juce::String& title, const juce::String& message)>;

    static constexpr const char* versionPath = "|System Preferences|Version|Version";
    static constexpr const char* failureTitle = "System Update Failed";

    explicit SystemUpdateComponent(Host& host);
    // Ends a running update first: the thread is told to stop and is waited
    // for, which lasts at most one remote call.
    ~SystemUpdateComponent() override;

    // The state the last asynchronous update entered. Any thread.
    int getState() const { return state.load(); }
    // Requests a state unless it is the current one and force is false. Any
    // thread.
    void setState(int newState, bool force = false);
    // In Validating or Transferring, until the start request is sent: stops
    // the update thread at its next block and requests Idle. Once the start
    // request is sent the instrument may be installing, and nothing cancels.
    void cancelUpdate();
    // From the start request until Result: the instrument installs and
    // reboots, a disconnect is expected and the reconnect reads the outcome.
    bool isInstalling() const;
    // True from the start of an update run until the thread has ended; a
    // connect must not replace the client's stubs meanwhile.
    bool isUpdateThreadRunning() const;

    // The update package in place of the embedded one (tests).
    void usePackage(juce::MemoryBlock package);
    void setAlertObserver(AlertObserver observer);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

private:
    class SystemUpdateThread;
    // Enables Start once a run that outlived its Idle request has ended.
    class ThreadEndWatch : public juce::Timer {
    public:
        explicit ThreadEndWatch(SystemUpdateComponent& owner) : panel(owner) {}
        void timerCallback() override;

    private:
        SystemUpdateComponent& panel;
    };

    // Called on the update thread.
    bool setNewVersionText(const juce::String& text);
    // Shows the failure alert on the message thread and waits for it to be
    // closed, in short slices; false when the thread must end first.
    bool showUpdateFailure(const juce::String& text);
    // A state request of the update thread; none lands after a cancel.
    void requestFromUpdateThread(int newState);
    // Called by the update thread right before the start request: false when
    // the run was cancelled; otherwise the run is past cancelling from now on.
    bool commitToInstall();
    juce::MemoryBlock packageOverride() const;
    ProgressBarComponent& getProgressBar() { return *progressBar; }
    void setTimeEstimate(int minutes) { timeEstimate = minutes; }

    void enterIdle();
    void enterValidating();
    void enterTransferring();
    void enterInstalling();
    void enterResult();
    void showControls(bool start, bool cancel, bool bar);
    void refreshStartButton();
    // The instrument's firmware version, or nothing when it cannot be read.
    std::optional<juce::String> readInstrumentVersion() const;
    void showAlert(const juce::String& title, const juce::String& message, std::function<void()> closed);

    Host& host;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> deviceLabel;
    std::unique_ptr<juce::Label> currentVersionLabel;
    std::unique_ptr<juce::Label> newVersionLabel;
    std::unique_ptr<juce::Label> messageLabel;
    std::unique_ptr<juce::TextButton> startButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    std::unique_ptr<ProgressBarComponent> progressBar;
    std::unique_ptr<SystemUpdateThread> updateThread;
    ThreadEndWatch threadEndWatch{*this};

    std::atomic<int> state{Idle};
    std::atomic<int> requestedState{Idle};
    // Set under requestMutex when the start request is about to be sent;
    // cleared when Installing or Result is entered.
    std::atomic<bool> startSent{false};
    // Makes a cancel and the update thread's requests exclusive, so that a
    // request the thread decided on before the cancel cannot land after it.
    std::mutex requestMutex;
    juce::String previousVersion;   // message thread only
    std::atomic<int> timeEstimate{0};

    mutable std::mutex packageMutex;
    juce::MemoryBlock testPackage;  // guarded by packageMutex
    AlertObserver alertObserver;    // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SystemUpdateComponent)
};

} // namespace Pelmora::Marivelle
