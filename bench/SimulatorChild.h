#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

namespace Pelmora::Simulator {
class Instrument;
}

// The simulated instrument in a child process of its own, so that the memory
// it uses (it records every request) does not count as the bench's. Fork it
// before the bench process has any thread. setup runs in the child, on the
// instrument with its default services, before it starts on loopback ports.
class SimulatorChild
{
public:
    using Setup = std::function<void(Pelmora::Simulator::Instrument&)>;

    SimulatorChild(const std::filesystem::path& root, const Setup& setup);
    ~SimulatorChild();
    SimulatorChild(const SimulatorChild&) = delete;
    SimulatorChild& operator=(const SimulatorChild&) = delete;

    bool started() const { return !publishEndpoint.empty(); }
    void stop();

    std::string rpcEndpoint;
    std::string publishEndpoint;

private:
    [[noreturn]] static void serve(const std::filesystem::path& root, const Setup& setup, int endpointsFd,
                                   int lifelineFd);

    pid_t child = -1;
    int stopFd = -1;
};
