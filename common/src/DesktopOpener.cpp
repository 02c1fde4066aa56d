#include "DesktopOpener.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Pelmora::Marivelle::DesktopOpener {

namespace {

// The opener's full path from PATH, found before the fork: the child of a
// threaded process may only make async-signal-safe calls.
std::string findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (directory.empty())
            directory = ".";
        const std::string candidate = directory + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

bool openRegularFile(const std::string& absolutePath)
{
    struct stat status {};
    if (absolutePath.empty() || absolutePath.front() != '/' || stat(absolutePath.c_str(), &status) != 0
        || !S_ISREG(status.st_mode))
        return false;

    const std::string opener = findOnPath(openerProgram);
    if (opener.empty())
        return true;

    std::vector<char> programArgument(opener.begin(), opener.end());
    programArgument.push_back('\0');
    std::vector<char> pathArgument(absolutePath.begin(), absolutePath.end());
    pathArgument.push_back('\0');
    char* const argv[] = { programArgument.data(), pathArgument.data(), nullptr };

    const pid_t child = fork();
    if (child < 0)
        return true;
    if (child == 0) {
        // The grandchild runs the opener and is adopted by init once the
        // child has gone.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The opener may outlive the application: it must not keep its
            // sockets, or the instrument's connection, open.
            if (close_range(3, ~0U, 0) != 0) {
                for (int fd = 3; fd < 65536; ++fd)
                    close(fd);
            }
            execve(programArgument.data(), argv, environ);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int childStatus = 0;
    while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace Pelmora::Marivelle::DesktopOpener
