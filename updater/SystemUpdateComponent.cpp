/*
 * Drives the update panel as a state machine with Idle, Validating, Transferring, Installing and
 * Result screens. Any thread asks for a state by storing requestedState and triggering an async
 * update. handleAsyncUpdate then copies it into state on the message thread and builds that whole
 * screen, so several requests in one pass collapse into the last. The update thread reports
 * through requestFromUpdateThread, commitToInstall, setNewVersionText and showUpdateFailure, which
 * back off once the run is cancelled or told to exit; requestMutex keeps cancel and commit from
 * crossing. A timer bounds the Installing screen, and ThreadEndWatch re-enables Start once a run
 * has ended.
 */
#include "SystemUpdateComponent.h"

#include "SystemUpdateThread.h"
#include "UpdatePackage.h"

#include "API/Client/AppClient.h"
#include "API/Client/Object.h"

#include <cstdint>

namespace Pelmora::Marivelle {
namespace {

const juce::Colour ruleColour(0xffb3b3b3);
constexpr const char* applicationVersion = PELMORA_APPLICATION_VERSION;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 20;
constexpr int progressBarHeight = 6;
// How often a Start that waits for an ended run looks again.
constexpr int threadEndPollMs = 50;
// The alert's wait on the update thread: short, so the thread can still end.
constexpr int alertWaitSliceMs = 50;
// Installing: the bar fills in the estimate, the time-out follows 12 s later.
constexpr int barTicksPerMinute = 240;
constexpr std::int64_t installMarginMs = 12000;

std::unique_ptr<juce::Label> makeLabel(const juce::String& name, const juce::String& text)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setJustificationType(juce::Justification::centred);
    return label;
}

// The next band of the remaining area: less when less remains.
juce::Rectangle<int> takeRow(juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop(height);
}

} // namespace

// Polls until the update thread has ended, then stops itself and hands back to refreshStartButton,
// which restarts it if the thread is somehow still running.
void SystemUpdateComponent::ThreadEndWatch::timerCallback()
{
    if (panel.isUpdateThreadRunning())
        return;
    stopTimer();
    panel.refreshStartButton();
}

SystemUpdateComponent::SystemUpdateComponent(Host& applicationHost)
    : host(applicationHost)
    , titleLabel(makeLabel("title", "System Update"))
    , deviceLabel(makeLabel("ConnectedHost", "Device: "))
    , currentVersionLabel(makeLabel("CurrentVersion", "Current version: "))
    , newVersionLabel(makeLabel("NewVersion", "New version: "))
    , messageLabel(makeLabel("Message", "Please select updater file"))
    , startButton(std::make_unique<juce::TextButton>("Select..."))
    , cancelButton(std::make_unique<juce::TextButton>("Cancel"))
    , progressBar(std::make_unique<ProgressBarComponent>())
    , updateThread(std::make_unique<SystemUpdateThread>(*this))
{
    setName("SystemUpdate");
    titleLabel->setFont(juce::Font(32.0f));
    progressBar->setName("Progress Bar");

    addAndMakeVisible(*titleLabel);
    addAndMakeVisible(*deviceLabel);
    addAndMakeVisible(*currentVersionLabel);
    // The new-version label and the bar are added hidden; a later state makes them visible.
    addChildComponent(*newVersionLabel);
    addAndMakeVisible(*messageLabel);
    addAndMakeVisible(*startButton);
    addAndMakeVisible(*cancelButton);
    addChildComponent(*progressBar);
    startButton->addListener(this);
    cancelButton->addListener(this);
}

SystemUpdateComponent::~SystemUpdateComponent()
{
    // The run must not outlive the labels and the bar it writes to; it ends
    // within one remote call, and never waits for this thread meanwhile.
    updateThread->cancel();
    updateThread->waitForThreadToExit(-1);
    // Timers and the pending async update are stopped only after the thread has exited, so no
    // request it made can reach a half-destroyed panel.
    threadEndWatch.stopTimer();
    stopTimer();
    cancelPendingUpdate();
}

void SystemUpdateComponent::setState(int newState, bool force)
{
    // The comparison is against the entered state, not a pending request: Idle asked for while
    // Validating is still pending goes through.
    if (newState == state.load() && !force)
        return;
    requestedState = newState;
    triggerAsyncUpdate();
}

void SystemUpdateComponent::cancelUpdate()
{
    const int current = state.load();
    if (current != Validating && current != Transferring)
        return;
    // Holding requestMutex orders this against commitToInstall: either the commit sees the cancel
    // and returns false, or this sees startSent and changes nothing.
    std::lock_guard<std::mutex> lock(requestMutex);
    // The instrument may be installing already: Idle would offer a second
    // run that deletes the folder it installs from.
    if (startSent)
        return;
    updateThread->cancel();
    requestedState = Idle;
    triggerAsyncUpdate();
}

bool SystemUpdateComponent::isInstalling() const
{
    // True from the moment the start is committed, before the Installing screen has been entered.
    return state.load() == Installing || startSent.load();
}

bool SystemUpdateComponent::commitToInstall()
{
    std::lock_guard<std::mutex> lock(requestMutex);
    // A run cancelled before this point is refused, and the false result tells the caller no
    // commit was made.
    if (updateThread->isCancelled())
        return false;
    startSent = true;
    // The transfer screen again, now without Cancel.
    requestedState = Transferring;
    triggerAsyncUpdate();
    return true;
}

void SystemUpdateComponent::requestFromUpdateThread(int newState)
{
    std::lock_guard<std::mutex> lock(requestMutex);
    // After a cancel, reports from the ending run are dropped, so they cannot overwrite the Idle
    // that cancelUpdate requested.
    if (updateThread->isCancelled())
        return;
    requestedState = newState;
    triggerAsyncUpdate();
}

bool SystemUpdateComponent::isUpdateThreadRunning() const
{
    return updateThread->isThreadRunning();
}

void SystemUpdateComponent::usePackage(juce::MemoryBlock package)
{
    std::lock_guard<std::mutex> lock(packageMutex);
    // Guarded because packageOverride reads it from the update thread and returns its own copy by
    // value.
    testPackage = std::move(package);
}

juce::MemoryBlock SystemUpdateComponent::packageOverride() const
{
    std::lock_guard<std::mutex> lock(packageMutex);
    return testPackage;
}

void SystemUpdateComponent::setAlertObserver(AlertObserver observer)
{
    alertObserver = std::move(observer);
}

bool SystemUpdateComponent::setNewVersionText(const juce::String& text)
{
    // Gives up when the thread is told to exit: the message thread may be
    // waiting for it.
    const juce::MessageManagerLock lock(updateThread.get());
    // A lock that was not gained leaves the label unchanged, and the false result says so.
    if (!lock.lockWasGained())
        return false;
    newVersionLabel->setText(text, juce::dontSendNotification);
    return true;
}

bool SystemUpdateComponent::showUpdateFailure(const juce::String& text)
{
    // An alert of its own on the message thread, never a modal loop: the
    // thread waits for it to be closed in slices and can still end.
    auto closed = std::make_shared<juce::WaitableEvent>(true);
    juce::MessageManager::callAsync([panel = juce::Component::SafePointer<SystemUpdateComponent>(this), text, closed] {
        // The panel is gone before the callback ran: signal at once so the waiting thread is
        // released.
        if (panel == nullptr) {
            closed->signal();
            return;
        }
        panel->showAlert(failureTitle, text, [closed] { closed->signal(); });
    });
    // Waits in 50 ms slices, checking threadShouldExit between them; on exit it returns false
    // without requesting any state.
    while (!closed->wait(alertWaitSliceMs)) {
        if (updateThread->threadShouldExit())
            return false;
    }
    // After the alert closes, the panel goes back to Idle, but requestFromUpdateThread still drops
    // this if the run was cancelled.
    if (state.load() != Idle)
        requestFromUpdateThread(Idle);
    return true;
}

void SystemUpdateComponent::showAlert(const juce::String& title, const juce::String& message,
                                      std::function<void()> closed)
{
    // The observer, when set, receives each alert's title and text before the window opens.
    if (alertObserver)
        alertObserver(title, message);
    // The box is asynchronous, so this returns at once; closed runs from the modal callback when
    // the box is dismissed.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr,
                                           juce::ModalCallbackFunction::create([closed](int) { closed(); }));
}

void SystemUpdateComponent::paint(juce::Graphics& g)
{
    g.setColour(ruleColour);
    g.drawHorizontalLine(0, 0.0f, static_cast<float>(getWidth() - 1));
}

void SystemUpdateComponent::resized()
{
    auto area = getLocalBounds();
    const int width = getWidth();
    // The top third stays empty, and rows below stack downward, getting smaller when the area runs
    // out. For example, height 600 skips 198 px, and then the title takes 30.
    takeRow(area, static_cast<int>(static_cast<float>(getHeight()) * 0.33f));
    titleLabel->setBounds(takeRow(area, 30));
    takeRow(area, 20);
    deviceLabel->setBounds(takeRow(area, 15));
    takeRow(area, 4);
    currentVersionLabel->setBounds(takeRow(area, 15));
    takeRow(area, 4);
    newVersionLabel->setBounds(takeRow(area, 15));
    takeRow(area, 20);
    messageLabel->setBounds(takeRow(area, 30));
    takeRow(area, 20);
    const auto barRow = takeRow(area, progressBarHeight);
    // The bar is half the width and centred. Start and Cancel share one centred rectangle, and
    // showControls decides which one shows.
    const int barWidth = static_cast<int>(width * 0.5);
    progressBar->setBounds((width - barWidth) / 2, barRow.getY() + (barRow.getHeight() - progressBarHeight) / 2,
                           barWidth, progressBarHeight);
    takeRow(area, 20);
    const auto buttonRow = takeRow(area, buttonHeight);
    const juce::Rectangle<int> button((width - buttonWidth) / 2,
                                      buttonRow.getY() + (buttonRow.getHeight() - buttonHeight) / 2, buttonWidth,
                                      buttonHeight);
    startButton->setBounds(button);
    cancelButton->setBounds(button);
}

void SystemUpdateComponent::buttonClicked(juce::Button* button)
{
    const int current = state.load();
    // Start begins a run from Idle and, as Retry, returns to Idle from Result. Cancel cancels a
    // running validation or transfer, or quits from Result.
    if (button == startButton.get()) {
        if (current == Idle)
            setState(Validating);
        else if (current == Result)
            setState(Idle);
        return;
    }
    if (button != cancelButton.get())
        return;
    if (current == Validating || current == Transferring)
        cancelUpdate();
    else if (current == Result)
        host.quitApplication();
}

void SystemUpdateComponent::timerCallback()
{
    stopTimer();
    // This is the Installing time-out: if no other state was entered meanwhile, Result reads the
    // version to judge the outcome.
    if (state.load() == Installing)
        setState(Result);
}

void SystemUpdateComponent::handleAsyncUpdate()
{
    // state is stored before the enter method runs, so code called from inside it already sees the
    // new state; unknown values set state but change no controls.
    const int entered = requestedState.load();
    state = entered;
    switch (entered) {
    case Idle:
        enterIdle();
        break;
    case Validating:
        enterValidating();
        break;
    case Transferring:
        enterTransferring();
        break;
    case Installing:
        enterInstalling();
        break;
    case Result:
        enterResult();
        break;
    default:
        break;
    }
}

void SystemUpdateComponent::enterIdle()
{
    host.clearBusy();
    messageLabel->setText("Press start to begin update", juce::dontSendNotification);
    newVersionLabel->setText(juce::String("New version: ") + applicationVersion, juce::dontSendNotification);
    newVersionLabel->setVisible(true);
    startButton->setButtonText("Start");
    cancelButton->setVisible(false);
    deviceLabel->setText("Device: " + host.getConnectedName(), juce::dontSendNotification);
    progressBar->setVisible(false);
    startButton->setVisible(true);
    // setComplete stops any advancing left from an Installing screen, even though the bar is
    // hidden here.
    progressBar->setComplete();
    cancelButton->setButtonText("Cancel");
    refreshStartButton();
    resized();

    // When no version can be read, the label and previousVersion keep their earlier values.
    if (const auto version = readInstrumentVersion()) {
        previousVersion = *version;
        currentVersionLabel->setText("Current version: " + previousVersion, juce::dontSendNotification);
    }
}

void SystemUpdateComponent::refreshStartButton()
{
    // A cancelled run may still be inside its last remote call: a new run
    // waits for it to end, and the message thread never waits.
    const bool ended = !isUpdateThreadRunning();
    startButton->setEnabled(ended);
    if (!ended)
        threadEndWatch.startTimer(threadEndPollMs);
}

// Every state sets its whole screen: requests may collapse or land in
// either order (a failed start's Idle before or after the Installing that
// follows it), so no screen may rely on the one before.
void SystemUpdateComponent::showControls(bool start, bool cancel, bool bar)
{
    startButton->setVisible(start);
    cancelButton->setVisible(cancel);
    progressBar->setVisible(bar);
}

void SystemUpdateComponent::enterValidating()
{
    host.setBusy();
    messageLabel->setText("Validating updater files...", juce::dontSendNotification);
    cancelButton->setButtonText("Cancel");
    showControls(false, true, true);
    resized();
    // If startUpdate fails, no run exists, so an alert is shown and Idle is requested, which
    // clears the busy mark.
    if (updateThread->startUpdate())
        return;
    showAlert(failureTitle, "The update could not be started.", [] {});
    setState(Idle);
}

void SystemUpdateComponent::enterTransferring()
{
    newVersionLabel->setVisible(true);
    messageLabel->setText("Transferring files...", juce::dontSendNotification);
    cancelButton->setButtonText("Cancel");
    // Once the start is committed, Cancel is hidden, since cancelUpdate would refuse anyway.
    showControls(false, !startSent.load(), true);
}

void SystemUpdateComponent::enterInstalling()
{
    // startSent can be reset here because state now says Installing, which isInstalling also
    // checks.
    startSent = false;
    // A failed start's alert may have entered Idle, which ended the busy time.
    host.setBusy();
    messageLabel->setText("Installing update. Do not power off. Screen may go black for a few seconds.",
                          juce::dontSendNotification);
    newVersionLabel->setVisible(true);
    showControls(false, false, true);
    // The package's check keeps the estimate between 1 and 1440 minutes.
    const int minutes = juce::jlimit(1, UpdatePackage::longestTimeEstimateMinutes, timeEstimate.load());
    // One step per 250 ms tick makes 240 steps per minute, so the bar fills in the estimate. For 5
    // minutes the step is 1/1200, and the time-out is 5*60000+12000 = 312000 ms.
    progressBar->startAdvancing(static_cast<double>(1.0f / static_cast<float>(minutes * barTicksPerMinute)));
    startTimer(static_cast<int>(minutes * std::int64_t{60000} + installMarginMs));
}

void SystemUpdateComponent::enterResult()
{
    // Stops the Installing time-out in case Result came from a request rather than the timer.
    stopTimer();
    startSent = false;
    host.clearBusy();
    progressBar->setComplete();

    juce::String readVersion = "Unknown";
    AppClient* client = AppClient::instance;
    // The version is read only while the client is connected; otherwise it stays "Unknown".
    if (client != nullptr && client->isConnected()) {
        if (const auto version = readInstrumentVersion())
            readVersion = *version;
    }
    currentVersionLabel->setText("Current version: " + readVersion, juce::dontSendNotification);

    // Matching the application's own version is success, and any other readable version offers
    // Retry. With no readable version, the message depends on the version read on an earlier Idle
    // screen.
    if (readVersion == applicationVersion) {
        messageLabel->setText("Update complete!", juce::dontSendNotification);
        cancelButton->setButtonText("Quit");
        showControls(false, true, true);
    } else if (readVersion != "Unknown") {
        messageLabel->setText("Version mismatch after installation.  Retry?", juce::dontSendNotification);
        startButton->setButtonText("Retry");
        showControls(true, false, true);
    } else if (previousVersion == "1.0.2") {
        messageLabel->setText("Updating from 1.0.2 requires additional steps. After the synth has restarted,\n"
                              "please follow the instructions in the manual to reinstall the RNDIS driver",
                              juce::dontSendNotification);
        cancelButton->setButtonText("Quit");
        showControls(false, true, false);
    } else {
        messageLabel->setText("Unable to confirm that update completed successfully", juce::dontSendNotification);
        cancelButton->setButtonText("Quit");
        showControls(false, true, true);
    }
    newVersionLabel->setVisible(false);
}

std::optional<juce::String> SystemUpdateComponent::readInstrumentVersion() const
{
    AppClient* client = AppClient::instance;
    if (client == nullptr)
        return std::nullopt;
    const boost::intrusive_ptr<Object> version = client->getObjectByPath(versionPath);
    // A missing client or no object at versionPath gives nullopt, and callers then keep their
    // previous text.
    if (!version)
        return std::nullopt;
    return juce::String::fromUTF8(version->getValue().getString().c_str());
}

} // namespace Pelmora::Marivelle
