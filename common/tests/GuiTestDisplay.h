#pragma once

#include <juce_events/juce_events.h>

namespace GuiTest {

// Makes the Xvfb display of the fixture gui_env the process's DISPLAY.
void useTestDisplay();

// Makes the process a standalone application, as the program is, before the
// framework's GUI support starts: its X11 thread support and error handling
// depend on it. The factory is never called by the tests.
void behaveAsStandaloneApplication(juce::JUCEApplicationBase::CreateInstanceFunction factory);

} // namespace GuiTest
