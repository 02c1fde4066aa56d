#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Pelmora::Marivelle {

class MainWindowComponentBase;

// The one top-level window: it frames the main component, carries the menu
// bar, keeps its position and size between runs under "MainWindow", and
// quits the application when it is closed.
class MainWindow : public juce::DocumentWindow {
public:
    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 630;
    static constexpr int maximumSize = 32000;

    MainWindow(const juce::String& title, std::unique_ptr<MainWindowComponentBase> mainComponent,
        juce::MenuBarModel* menuBarModel);
    ~MainWindow() override;

    void closeButtonPressed() override;
};

} // namespace Pelmora::Marivelle
