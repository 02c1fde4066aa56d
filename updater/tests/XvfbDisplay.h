#pragma once

#include <string>
#include <sys/types.h>

namespace UpdateTest {

// A private X display for the tests that show windows: an Xvfb server of
// this process's own, on the first free display number, made the process's
// DISPLAY, and stopped by its process id.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
};

} // namespace UpdateTest
