#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Pelmora::Marivelle {

// Finds out, on a thread of its own, whether a host's port takes TCP
// connections: resolving a name that has left the network, or connecting
// to an address that drops what it is sent, can take seconds, and the
// message thread must keep painting meanwhile. One probe at a time; its
// answer arrives on the message thread.
class HostProbe {
public:
    // portOpen: the host resolved and a TCP connect to the port completed.
    using Answer = std::function<void(bool portOpen)>;

    // How long a connect may take before the port counts as closed.
    static constexpr int connectTimeoutMs = 200;

    HostProbe() = default;
    // Waits for a probe under way to finish (its resolve and at most one
    // connect time-out); its answer is not called.
    ~HostProbe();
    HostProbe(const HostProbe&) = delete;
    HostProbe& operator=(const HostProbe&) = delete;

    // Message thread. Starts a probe unless one is under way; false then.
    bool start(const std::string& host, int port, Answer answer);
    // Message thread. From start until the answer is called.
    bool isRunning() const { return pending != nullptr; }

    // The probe itself: resolves the host as a session's connect does and
    // tries one TCP connect within the time-out. Any thread; blocks.
    static bool portTakesConnections(const std::string& host, int port, int timeoutMs);

private:
    struct Pending;

    std::shared_ptr<Pending> pending; // message thread only
    std::thread worker;
};

} // namespace Pelmora::Marivelle
