#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace UpdaterTest {

// A program run as a separate process with its own environment additions,
// its output in a file; ended by its process id.
class ProgramProcess {
public:
    ProgramProcess(std::string program, std::vector<std::string> arguments,
        std::map<std::string, std::string> environment, std::string outputFile);
    ~ProgramProcess();

    bool running();
    // The exit status once it has ended within the time, else -1.
    int waitForExit(std::chrono::milliseconds timeout);
    void terminate();
    int pid() const { return processId; }

private:
    int processId = -1;
    int exitStatus = -1;
};

// Runs a command to its end (at most the time-out) and returns its standard
// output; empty when it failed.
std::string runCommand(const std::vector<std::string>& command, std::chrono::milliseconds timeout);

} // namespace UpdaterTest
