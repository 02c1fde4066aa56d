#include "XvfbDisplay.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace UpdateTest {
namespace {

constexpr int startTimeoutMs = 20000;

// Atoms that a window manager would have made. JUCE looks them up without
// making them and, without a window manager, sets a window property under
// the missing (zero) atom, which the server refuses with a fatal BadAtom.
// Made once, they outlive this connection (the server runs with -noreset).
void makeWindowManagerAtoms(const std::string& display)
{
    ::Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return;
    const char* names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                           "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};
    for (const char* name : names)
        XInternAtom(connection, name, False);
    XSync(connection, False);
    XCloseDisplay(connection);
}

} // namespace

XvfbDisplay::XvfbDisplay()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    // Built before the fork: a threaded process's child may only make
    // async-signal-safe calls before exec.
    std::string fd = std::to_string(pipeEnds[1]);
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten",
                                          "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return;
    }

    // Xvfb writes the display number, then a line feed, once it accepts
    // clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(pipeEnds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        number += c;
    }
    close(pipeEnds[0]);
    if (number.empty())
        return;
    display = ":" + number;
    makeWindowManagerAtoms(display);
    setenv("DISPLAY", display.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace UpdateTest
