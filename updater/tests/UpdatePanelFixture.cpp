/*
 * Drives the update panel on its own under gtest. A global environment brings up the test display
 * and JUCE before any test runs. UpdatePanelTest builds a simulated instrument with a short
 * install cycle, a connected client and a panel on screen whose alerts are recorded. Tests click
 * the panel's children, found by name, then run the message loop with pumpUntil until a state, an
 * alert, a request count or the end of the update thread is seen. TearDown closes open alerts,
 * then takes things down in the reverse order of SetUp.
 */
#include "UpdatePanelFixture.h"

#include "GuiTestDisplay.h"

#include "simulator/DefaultServices.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace UpdateTest {
namespace {

using namespace std::chrono_literals;

// The display of the gui_env fixture first, then the framework on the test's
// main thread, which becomes the message thread.
class PanelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        GuiTest::useTestDisplay();
        // The factory returns no application, so only the framework is set up, not an updater.
        GuiTest::behaveAsStandaloneApplication([]() -> juce::JUCEApplicationBase* { return nullptr; });
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, so gtest takes ownership and runs it before the first
// test.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PanelEnvironment);

} // namespace

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        // When time is up the condition is checked once more, so a condition that became true
        // during the last slice of the loop still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        // The loop runs in 5 ms slices so the condition is checked often.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void flushMessages()
{
    // The flag is shared because the posted call can still run after a failed wait has returned.
    auto handled = std::make_shared<bool>(false);
    // Messages are handled in the order they were posted, so once this one has run, every earlier
    // one has too.
    juce::MessageManager::callAsync([handled] { *handled = true; });
    ASSERT_TRUE(pumpUntil([handled] { return *handled; }));
}

void UpdatePanelTest::SetUp()
{
    Pelmora::Simulator::installDefaultServices(instrument);
    installCycle = std::make_unique<Pelmora::Simulator::InstallCycle>(instrument);
    Pelmora::Simulator::InstallCycle::Settings settings;
    settings.answerTime = 100ms;
    settings.downTime = 300ms;
    installCycle->setSettings(settings);
    instrument.startOnLoopback();

    client = std::make_unique<Pelmora::Marive8::MarivelleClient>();
    // A loaded machine must not turn an answer into a time-out.
    client->setDefaultTimeout(20000);
    client->setLongTimeout(20000);
    // The test stops here unless connect returns 0; the last argument is left empty.
    ASSERT_EQ(client->connect("updater test", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0);

    panel = std::make_unique<SystemUpdateComponent>(host);
    panel->setAlertObserver([this](const juce::String& title, const juce::String& message) {
        alerts.push_back({title, message});
    });
    // 534 is the window's initial height of 600 less the 66 of the header, the height the panel
    // gets inside the updater's window.
    panel->setBounds(0, 0, 800, 534);
    // Putting the panel on the desktop gives it its own window on the test display, so it can be
    // shown and clicked.
    panel->addToDesktop(0);
    panel->setVisible(true);
    // Waiting for the Idle text makes each test start from the idle screen.
    panel->setState(SystemUpdateComponent::Idle, true);
    ASSERT_TRUE(pumpUntil([this] { return label("Message").getText() == "Press start to begin update"; }));
}

void UpdatePanelTest::TearDown()
{
    // Closes alerts one at a time until none is modal, or until an alert has no button to press.
    while (closeAlert()) {
    }
    // The panel goes before the client it was created after, and the instrument stops last,
    // reversing SetUp.
    panel.reset();
    client->disconnect();
    client.reset();
    installCycle.reset();
    instrument.stop();
}

juce::Label& UpdatePanelTest::label(const juce::String& name) const
{
    // Only the panel's direct children are searched. The first child with the name and the right
    // type wins, and a missing one throws instead of returning null.
    for (auto* child : panel->getChildren())
        if (child->getName() == name)
            if (auto* found = dynamic_cast<juce::Label*>(child))
                return *found;
    throw std::runtime_error("no label " + name.toStdString());
}

juce::TextButton& UpdatePanelTest::button(const juce::String& name) const
{
    for (auto* child : panel->getChildren())
        if (child->getName() == name)
            if (auto* found = dynamic_cast<juce::TextButton*>(child))
                return *found;
    throw std::runtime_error("no button " + name.toStdString());
}

Pelmora::Marivelle::ProgressBarComponent& UpdatePanelTest::progressBar() const
{
    for (auto* child : panel->getChildren())
        if (child->getName() == "Progress Bar")
            if (auto* found = dynamic_cast<Pelmora::Marivelle::ProgressBarComponent*>(child))
                return *found;
    throw std::runtime_error("no progress bar");
}

void UpdatePanelTest::pressStart()
{
    ASSERT_TRUE(button("Select...").isEnabled());
    // Busy calls are counted from before the click, so a call from an earlier run is not mistaken
    // for this one.
    const int runs = host.busyCalls;
    button("Select...").triggerClick();
    // Entering Validating makes the application busy; a quick run may be
    // past that state before the loop looks.
    ASSERT_TRUE(pumpUntil([&] { return host.busyCalls > runs; }));
}

bool UpdatePanelTest::waitForRequests(const std::string& method, std::size_t count)
{
    // The count is cumulative over the whole test, so a later wait must ask for the running total.
    return pumpUntil([&] { return instrument.requestCount("FileSystemService", method) >= count; });
}

bool UpdatePanelTest::waitForState(int state, int timeoutMs)
{
    return pumpUntil([&] { return panel->getState() == state; }, timeoutMs);
}

bool UpdatePanelTest::waitForAlert(std::size_t count, int timeoutMs)
{
    return pumpUntil(
        [&] {
            // The wait needs both a recorded alert and an AlertWindow that is modal on screen, so
            // an alert that was already closed does not satisfy it.
            return alerts.size() >= count
                   && dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent()) != nullptr;
        },
        timeoutMs);
}

bool closeAlert()
{
    auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    if (alert == nullptr)
        return false;
    for (auto* child : alert->getChildren()) {
        // The alert's first text button is pressed, and the wait ends once that alert is no longer
        // the modal component.
        if (auto* ok = dynamic_cast<juce::TextButton*>(child)) {
            ok->triggerClick();
            return pumpUntil([alert] { return juce::Component::getCurrentlyModalComponent() != alert; });
        }
    }
    return false;
}

bool UpdatePanelTest::waitForThreadEnd()
{
    return pumpUntil([this] { return !panel->isUpdateThreadRunning(); });
}

Pelmora::Simulator::SimulatedFileSystemService& UpdatePanelTest::files() const
{
    // The service comes from installDefaultServices in SetUp.
    return *instrument.findService<Pelmora::Simulator::SimulatedFileSystemService>();
}

std::vector<Pelmora::Simulator::RequestRecord> UpdatePanelTest::fileRequests() const
{
    std::vector<Pelmora::Simulator::RequestRecord> found;
    for (const auto& request : instrument.requests())
        if (request.service == "FileSystemService")
            found.push_back(request);
    return found;
}

std::string UpdatePanelTest::remoteFile(const std::string& path) const
{
    const auto local = files().localPath(path);
    // A path with no local file gives an empty string, and so does an empty file.
    if (!local)
        return {};
    std::ifstream in(*local, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<PackageEntry> quickPackage()
{
    const PackageEntry firmware{"2.0.0/Panel.bin", fileBytes("panel", 5000)};
    // The manifest lists only Panel.bin. notes.bin is 3 * 131072 + 17 = 393233 bytes: three full
    // 131072-byte blocks and a fourth block of 17 bytes.
    return {{"2.0.0/install.info", "VERSION 2.0.0\nTIME_EST 1 Minute\n" + manifestLines({firmware})},
            firmware,
            {"2.0.0/notes.bin", fileBytes("notes", 3 * 131072 + 17)}};
}

} // namespace UpdateTest
