#include "GuiTestDisplay.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace GuiTest {

void useTestDisplay()
{
    std::ifstream file(PELMORA_XVFB_DISPLAY_FILE);
    std::string display;
    if (file >> display)
        setenv("DISPLAY", display.c_str(), 1);
}

void behaveAsStandaloneApplication(juce::JUCEApplicationBase::CreateInstanceFunction factory)
{
    juce::JUCEApplicationBase::createInstance = factory;
}

} // namespace GuiTest
