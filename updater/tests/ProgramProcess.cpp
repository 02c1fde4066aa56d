/*
 * Starts and ends child processes for the tests through posix_spawn. ProgramProcess runs a program
 * with extra environment variables, sends its standard output and error to one file, and reaps it
 * by polling waitpid. Its destructor ends a child that is still running, first with SIGTERM and
 * then with SIGKILL. runCommand instead captures a command's standard output through a pipe and
 * gives up when the time-out passes.
 */
#include "ProgramProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace UpdaterTest {

namespace {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& additions)
{
    // Keeps each inherited variable whose name is not overridden, then appends the additions, so
    // each name appears once and the added value wins.
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An entry without '=' is compared by its whole text.
        if (additions.count(text.substr(0, text.find('='))) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : additions)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    // The pointers point into texts and stay valid only while texts is neither destroyed nor
    // resized. The closing nullptr ends the list, as exec requires.
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramProcess::ProgramProcess(std::string program, std::vector<std::string> arguments,
    std::map<std::string, std::string> environment, std::string outputFile)
{
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environmentWith(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the file, truncated first. Standard error is then made a copy of it,
    // so both streams land in one file in the order they were written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    // posix_spawn does not search PATH, so program must be a path. If the spawn fails, processId
    // stays -1 and the object behaves like an ended process with status -1.
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) == 0)
        processId = child;
    posix_spawn_file_actions_destroy(&actions);
}

ProgramProcess::~ProgramProcess()
{
    terminate();
}

bool ProgramProcess::running()
{
    // A zero time-out only polls. The processId check makes a process that never started count as
    // not running, because waitForExit then also returns -1.
    return waitForExit(std::chrono::milliseconds(0)) == -1 && processId > 0;
}

int ProgramProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (processId <= 0)
        return exitStatus;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG keeps each poll from blocking; polls are 20 ms apart until the deadline.
        const pid_t ended = waitpid(processId, &status, WNOHANG);
        if (ended == processId) {
            // A death by signal maps to 128 plus the signal number, so SIGTERM (15) gives 143.
            // Once the child is reaped, processId is -1 and later calls return the stored status.
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            processId = -1;
            return exitStatus;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ProgramProcess::terminate()
{
    if (processId <= 0)
        return;
    // The program gets up to ten seconds to end on SIGTERM before it is killed outright.
    kill(processId, SIGTERM);
    if (waitForExit(std::chrono::seconds(10)) == -1) {
        kill(processId, SIGKILL);
        waitForExit(std::chrono::seconds(10));
    }
}

std::string runCommand(const std::vector<std::string>& command, std::chrono::milliseconds timeout)
{
    int output[2];
    if (pipe(output) != 0)
        return {};
    std::vector<std::string> argv = command;
    auto argvPointers = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, argvPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so that only the child holds it.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return {};
    }
    // Non-blocking reads let the loop also check for the child's end and the deadline, instead of
    // waiting inside read.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        char chunk[256];
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        // Output is read while the child runs, so a full pipe cannot stall it.
        if (got > 0) {
            result.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        // On time-out the child is killed and reaped, and its partial output is discarded.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.clear();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Drains whatever the child wrote after the last read and before its end was seen.
    for (char chunk[256];;) {
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        result.append(chunk, static_cast<std::size_t>(got));
    }
    close(output[0]);
    // Only a normal exit with status 0 returns the output. A killed child or a non-zero status
    // gives an empty string.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : std::string();
}

} // namespace UpdaterTest
