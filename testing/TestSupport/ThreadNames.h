#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

namespace Pelmora::Testing {

// The name the kernel keeps for one thread of this process (by its kernel
// thread id); empty when there is no such thread.
inline std::string threadName(pid_t kernelThreadId)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(kernelThreadId) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether a thread of this process has the kernel thread id.
inline bool threadExists(pid_t kernelThreadId)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(kernelThreadId) + "/comm");
    return comm.good();
}

// The names of all threads of this process.
inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        names.push_back(threadName(static_cast<pid_t>(std::stol(entry->d_name))));
    }
    closedir(tasks);
    return names;
}

} // namespace Pelmora::Testing
