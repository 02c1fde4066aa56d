#include "GuiTestDisplay.h"

#include <dlfcn.h>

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
    // The framework loads Xlib at run time and unloads it when it shuts
    // down, which leaves Xlib's own caches unreachable: LeakSanitizer would
    // report them as leaks of the test. Kept loaded, they stay reachable.
    dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
}

void behaveAsStandaloneApplication(juce::JUCEApplicationBase::CreateInstanceFunction factory)
{
    juce::JUCEApplicationBase::createInstance = factory;
}

} // namespace GuiTest
