/*
 * Drives the real updater through RunningUpdater with no instrument announced, and checks its
 * menus, its command registration and command info, the reset question, the PDF manual and its
 * opener, the About dialog, the logos, the saved window state and the first window layout. The
 * fixture builds a fresh RunningUpdater for each test, but each test calls start() itself, so it
 * can first write preferences, change PATH or create files. Alerts are checked through the
 * recorder's list, and results that arrive later are awaited with pumpUntil.
 */
#include "UpdaterTestSupport.h"

#include "AboutComponent.h"
#include "ApplicationBase.h"
#include "MainWindow.h"
#include "UpdaterApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// The updater's window, menus, commands, About box, manual and preferences,
// with no instrument on the network.

namespace {

using namespace UpdaterTest;
using Pelmora::Marivelle::ApplicationBase;

// The display is set up once for the suite, while the updater member is built again for each test,
// so every test starts its own application.
class ApplicationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useTestDisplay(); }

    // Valid only after updater.start() has created the application; before that there is nothing
    // to dereference.
    ApplicationBase& app() { return updater.application(); }

    // Tests write this file before start() to seed a saved state, and parse it after stop() to see
    // what the application kept.
    juce::File preferencesFile() const
    {
        return updater.configurationHome().getChildFile("NEBU/marivelle/marivelle Updater.preferences");
    }

    RunningUpdater updater;
};

TEST_F(ApplicationTest, MenusOfferQuitTheDevicesTheAboutBoxAndTheManual)
{
    updater.start();

    const auto file = updater.menuItems("File");
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].id, juce::StandardApplicationCommandIDs::quit);
    EXPECT_EQ(file[0].text, "Quit");

    const auto help = updater.menuItems("Help");
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].text, "About marivelle Updater");
    EXPECT_EQ(help[1].text, "Open PDF Manual");

    auto device = updater.menuItems("Device");
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0].id, ApplicationBase::noDevicesItemId);
    EXPECT_EQ(device[0].text, "No connected devices");
    EXPECT_TRUE(device[0].enabled);
    EXPECT_FALSE(device[0].ticked);
    // Selecting the placeholder is exercised with no expectation; the test only requires that it
    // returns normally.
    app().menuItemSelected(ApplicationBase::noDevicesItemId);

    // An update under way disables device selection.
    app().setBusy();
    EXPECT_FALSE(updater.menuItems("Device")[0].enabled);
    app().clearBusy();
    EXPECT_TRUE(updater.menuItems("Device")[0].enabled);
    // The waiting text is still shown after the busy state has been set and cleared.
    EXPECT_EQ(updater.text("Connection Status"), "Waiting for device...");
}

// Quit, the manual and About are registered with the command manager, while reset, undo and redo
// are not; the application still answers getCommandInfo and perform for those directly.
TEST_F(ApplicationTest, ResetUndoAndRedoAreAnsweredButNeverRegistered)
{
    updater.start();
    auto* commands = app().getCommandManager();

    for (const int registered : { static_cast<int>(juce::StandardApplicationCommandIDs::quit),
             static_cast<int>(ApplicationBase::openPdfManualCommand), static_cast<int>(ApplicationBase::aboutCommand) })
        EXPECT_NE(commands->getCommandForID(registered), nullptr) << registered;
    for (const int unregistered : { static_cast<int>(ApplicationBase::resetGlobalSettingsCommand),
             static_cast<int>(juce::StandardApplicationCommandIDs::undo),
             static_cast<int>(juce::StandardApplicationCommandIDs::redo) }) {
        EXPECT_EQ(commands->getCommandForID(unregistered), nullptr) << unregistered;
        // The unregistered commands also have no key mappings, so no shortcut reaches them through
        // the manager.
        EXPECT_TRUE(commands->getKeyMappings()->getKeyPressesAssignedToCommand(unregistered).isEmpty());
    }
    // Quit carries exactly one shortcut, command-Q.
    EXPECT_EQ(commands->getKeyMappings()->getKeyPressesAssignedToCommand(juce::StandardApplicationCommandIDs::quit),
        juce::Array<juce::KeyPress> { juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0) });

    juce::ApplicationCommandInfo reset(ApplicationBase::resetGlobalSettingsCommand);
    app().getCommandInfo(ApplicationBase::resetGlobalSettingsCommand, reset);
    EXPECT_EQ(reset.shortName, "Reset Global Utility Settings...");
    EXPECT_EQ(reset.description, "Resets all global Utility settings to defaults");
    EXPECT_EQ(reset.categoryName, "General");
    // With no instrument connected, the reset command is flagged disabled.
    EXPECT_TRUE((reset.flags & juce::ApplicationCommandInfo::isDisabled) != 0) << "enabled while not connected";

    // An action that does nothing, which is enough to put a named transaction on the undo manager.
    struct Step : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    app().getUndoManager().beginNewTransaction("Rename");
    app().getUndoManager().perform(new Step());
    juce::ApplicationCommandInfo undo(juce::StandardApplicationCommandIDs::undo);
    app().getCommandInfo(juce::StandardApplicationCommandIDs::undo, undo);
    // The undo name is taken from the transaction, yet the command stays flagged disabled.
    EXPECT_EQ(undo.shortName, "Undo Rename");
    EXPECT_EQ(undo.description, "Undo the last operation");
    EXPECT_TRUE((undo.flags & juce::ApplicationCommandInfo::isDisabled) != 0);
    juce::ApplicationCommandInfo redo(juce::StandardApplicationCommandIDs::redo);
    app().getCommandInfo(juce::StandardApplicationCommandIDs::redo, redo);
    // There is nothing to redo, so the name carries no transaction.
    EXPECT_EQ(redo.shortName, "Redo");

    // The reset asks first, without a nested message loop.
    ASSERT_TRUE(app().perform(juce::ApplicationCommandTarget::InvocationInfo(
        ApplicationBase::resetGlobalSettingsCommand)));
    // The question is already recorded when perform returns, before any pumping.
    ASSERT_EQ(updater.recorder().alerts.size(), 1u);
    const Alert& question = updater.recorder().alerts.front();
    EXPECT_EQ(question.icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(question.title, "Reset Global Utility Settings");
    EXPECT_EQ(question.message,
        "This will reset all the global marivelle settings (listed under Utility) to factory defaults. Continue?");
    EXPECT_EQ(question.buttons, (std::vector<std::string> { "OK", "Cancel" }));
}

TEST_F(ApplicationTest, ManualOpensOnlyARegularFileWithTheDesktopOpener)
{
    // A stand-in for the desktop's opener records what it was given.
    const juce::File scratch = updater.configurationHome().getChildFile("opener");
    scratch.createDirectory();
    const juce::File record = scratch.getChildFile("arguments");
    const juce::File opener = scratch.getChildFile("xdg-open");
    // The script writes its argument count and then each argument on its own line to a .part file,
    // then renames it, so the record appears either complete or not at all while the test polls
    // for it.
    opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.getFullPathName() + ".part'\nmv '"
        + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
        false, false, "\n");
    opener.setExecutePermission(true);
    // With the scratch folder first on PATH, the script is the xdg-open that is found.
    setenv("PATH", (scratch.getFullPathName() + ":" + juce::String(getenv("PATH"))).toRawUTF8(), 1);

    updater.start();
    const juce::File manual = app().getHelpFilePath();
    EXPECT_EQ(manual.getFileName(), "marivelle_Updater_1_0_3.pdf");
    EXPECT_EQ(manual.getParentDirectory().getFileName(), "Documentation");
    EXPECT_EQ(manual.getParentDirectory().getParentDirectory(),
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory());
    // The folder is removed so that the first attempt finds no manual at all.
    manual.getParentDirectory().deleteRecursively();
    const auto openManual = [&] {
        app().perform(juce::ApplicationCommandTarget::InvocationInfo(ApplicationBase::openPdfManualCommand));
    };

    openManual();
    ASSERT_EQ(updater.recorder().alerts.size(), 1u);
    EXPECT_EQ(updater.recorder().alerts[0].title, "Warning");
    EXPECT_EQ(updater.recorder().alerts[0].message, "Missing help file:\n'" + manual.getFullPathName().toStdString() + "'");
    EXPECT_EQ(updater.recorder().alerts[0].buttons, std::vector<std::string> { "OK" });

    // Something that is not a regular file is not handed to the opener.
    manual.getParentDirectory().createDirectory();
    // A FIFO exists at the manual's path but is not a regular file.
    ASSERT_EQ(mkfifo(manual.getFullPathName().toRawUTF8(), 0600), 0);
    openManual();
    // A second warning is expected for the FIFO.
    EXPECT_EQ(updater.recorder().alerts.size(), 2u);
    manual.deleteFile();

    manual.replaceWithText("%PDF-1.4\n");
    openManual();
    ASSERT_TRUE(pumpUntil("the opener's record", [&] { return record.existsAsFile(); }));
    // The count 1 followed by the manual's full path: exactly one argument was passed.
    EXPECT_EQ(record.loadFileAsString().toStdString(), "1\n" + manual.getFullPathName().toStdString() + "\n");
    EXPECT_EQ(updater.recorder().alerts.size(), 2u);
    // The one child the application made has been reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // Removes the Documentation folder beside the executable, so that later tests start without a
    // manual.
    manual.getParentDirectory().deleteRecursively();
}

// The About component is made once and kept; each About command shows it in a new dialog that
// takes it as content, and closing that dialog leaves the component ready for the next time.
TEST_F(ApplicationTest, AboutBoxShowsTheSameComponentInAFreshDialogEachTime)
{
    updater.start();
    auto* about = app().getAboutComponent();
    ASSERT_NE(about, nullptr);

    for (int round = 0; round < 2; ++round) {
        // It is shrunk before each showing, so the size checks below show that the dialog sets the
        // size again.
        about->setSize(300, 200);
        app().perform(juce::ApplicationCommandTarget::InvocationInfo(ApplicationBase::aboutCommand));
        ASSERT_TRUE(pumpUntil("the About dialog", [&] { return about->getDialog() != nullptr && about->isShowing(); }));
        auto* dialog = about->getDialog();
        EXPECT_EQ(dialog->getName(), "About marivelle Updater");
        EXPECT_EQ(dialog->getContentComponent(), about);
        EXPECT_FALSE(dialog->isResizable());
        // 600 x 400, or what the window frame adds without a window manager.
        EXPECT_GE(about->getWidth(), 600);
        EXPECT_GE(about->getHeight(), 400);
        EXPECT_EQ(updater.text("Version"), "marivelle Updater Version: 1.0.3");
        EXPECT_EQ(updater.text("Copyright").rfind("\xc2\xa9", 0), 0u) << updater.text("Copyright");
        // The second round leaves the dialog open for the shutdown at the end.
        if (round == 1)
            break;
        dialog->closeButtonPressed();
        ASSERT_TRUE(pumpUntil("the dialog to close", [&] { return about->getDialog() == nullptr; }));
        // After the dialog closes, the application hands back the same component, not a new one.
        EXPECT_EQ(app().getAboutComponent(), about);
    }

    about->setSize(600, 400);
    EXPECT_EQ(updater.find("Copyright")->getBounds(), juce::Rectangle<int>(10, 370, 290, 20));
    EXPECT_EQ(updater.find("Version")->getBounds(), juce::Rectangle<int>(300, 370, 290, 20));
    // Shut down with the dialog still open: it goes before what it shows.
    updater.stop();
}

// The program hands its embedded blocks to the application base: the About
// box, drawn by the base, shows the product logo as the header shows both
// logos. Each logo is light; what lies behind it is dark or transparent.
TEST_F(ApplicationTest, HeaderAndAboutBoxShowTheProgramsLogos)
{
    updater.start();
    auto* about = app().getAboutComponent();
    auto* header = updater.find("Header");
    ASSERT_NE(about, nullptr);
    ASSERT_NE(header, nullptr);
    about->setSize(600, 400);
    const int w = header->getWidth();
    const int h = header->getHeight();

    struct Logo {
        const char* what;
        juce::Component* component;
        juce::Rectangle<int> box;
    };
    // The About logo is centred in 600 x 400 (105 + 390 + 105 = 600, 153 + 94 + 153 = 400). The
    // maker logo sits 8 from the header's left, and the product logo ends 8 from its right (w -
    // 208 + 200 = w - 8); both are centred vertically.
    for (const Logo& logo : { Logo { "About box", about, { 105, 153, 390, 94 } },
             Logo { "maker", header, { 8, (h - 33) / 2, 80, 33 } },
             Logo { "product", header, { w - 208, (h - 48) / 2, 200, 48 } } }) {
        const juce::Image shown = logo.component->createComponentSnapshot(logo.box, false);
        float lightest = 0.0f;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                lightest = std::max(lightest, shown.getPixelAt(x, y).getBrightness());
        // A brightness above 0.6 anywhere in the box means something light was drawn there,
        // against the dark or transparent background.
        EXPECT_GT(lightest, 0.6f) << logo.what;
    }
}

// A saved 300 x 200 is raised to the 700 x 630 minimum, and at shutdown only the MainWindow value
// is written back, holding the window's last size.
TEST_F(ApplicationTest, WindowStateIsTheOnlyPreferenceAndNeverBelowTheMinimum)
{
    // A state saved smaller than the window may be.
    preferencesFile().getParentDirectory().createDirectory();
    // The saved value ends with the width and height, which is what the check after stop() relies
    // on.
    preferencesFile().replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                      "  <VALUE name=\"MainWindow\" val=\"40 50 300 200\"/>\n</PROPERTIES>\n");
    updater.start();
    auto* window = app().getMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getWidth(), 700);
    EXPECT_EQ(window->getHeight(), 630);
    EXPECT_EQ(window->getName(), "marivelle Updater");

    // Moving and resizing the window before stop() gives the saved state a known size to look for.
    window->setBounds(60, 70, 900, 720);
    updater.stop();

    std::unique_ptr<juce::XmlElement> saved = juce::parseXML(preferencesFile());
    ASSERT_NE(saved, nullptr);
    // There is exactly one child element, so the window state is the only preference kept.
    ASSERT_EQ(saved->getNumChildElements(), 1);
    EXPECT_EQ(saved->getChildElement(0)->getStringAttribute("name"), "MainWindow");
    // Only the size at the end is compared; the position part is left unchecked.
    EXPECT_TRUE(saved->getChildElement(0)->getStringAttribute("val").endsWith("900 720"))
        << saved->getChildElement(0)->getStringAttribute("val");
}

TEST_F(ApplicationTest, FirstStartOpensCentredAtTheMainComponentsSize)
{
    updater.start();
    auto* content = updater.mainComponent();
    ASSERT_NE(content, nullptr);
    auto* window = app().getMainWindow();
    // The content's 800 x 600 below the menu bar, grown to the window's
    // minimum height.
    const int menuBarHeight = window->getMenuBarComponent()->getHeight();
    EXPECT_EQ(content->getWidth(), 800);
    EXPECT_EQ(window->getHeight(), std::max(630, 600 + menuBarHeight));
    EXPECT_EQ(content->getHeight(), window->getHeight() - menuBarHeight);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The window is centred horizontally on the primary display's user area, within two pixels.
    EXPECT_NEAR(window->getBounds().getCentreX(), screen.getCentreX(), 2);
    EXPECT_TRUE(updater.isShowing("Header"));
    EXPECT_EQ(updater.find("Header")->getBounds(), juce::Rectangle<int>(0, 0, 800, 66));
    // The header takes the top 66 pixels, and the connection view takes the rest of the content's
    // height.
    EXPECT_EQ(updater.find("Connection")->getBounds(), juce::Rectangle<int>(0, 66, 800, content->getHeight() - 66));
}

} // namespace
