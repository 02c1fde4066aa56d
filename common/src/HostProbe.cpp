#include "HostProbe.h"

#include "API/Client/Client.h"

#include <juce_events/juce_events.h>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <pthread.h>

namespace Pelmora::Marivelle {

// Shared with the probe's thread and its posted answer, which may outlive
// the probe. Touched on the message thread only.
struct HostProbe::Pending {
    Answer answer;
    bool abandoned = false;
};

HostProbe::~HostProbe()
{
    if (pending != nullptr)
        pending->abandoned = true;
    if (worker.joinable())
        worker.join();
}

bool HostProbe::start(const std::string& host, int port, Answer answer)
{
    if (pending != nullptr)
        return false;
    // The last probe's thread has posted its answer and is ending.
    if (worker.joinable())
        worker.join();
    pending = std::make_shared<Pending>();
    pending->answer = std::move(answer);
    worker = std::thread([this, probe = pending, host, port] {
        pthread_setname_np(pthread_self(), "Host probe");
        const bool open = portTakesConnections(host, port, connectTimeoutMs);
        juce::MessageManager::callAsync([this, probe, open] {
            if (probe->abandoned)
                return;
            pending.reset();
            // May start the next probe.
            probe->answer(open);
        });
    });
    return true;
}

bool HostProbe::portTakesConnections(const std::string& host, int port, int timeoutMs)
{
    const std::string address = Client::endpointHost(host);
    if (address.empty())
        return false;
    try {
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)),
                       Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

} // namespace Pelmora::Marivelle
