#pragma once

#include "Bonjour/Service.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Pelmora::Simulator {

// The simulated instrument's DNS-SD announcement, made through the client
// library's own wrapper as the instrument's service type in "local.". It is
// withdrawn when the announcement is destroyed.
class DnsSdAnnouncement : private Bonjour::Service::Delegate {
public:
    // Gets "announced NAME" once the DNS-SD service has registered the
    // instance, or "announce failed NAME"; called on the "Bonjour" thread.
    using Report = std::function<void(const std::string& line)>;

    // host: the host name to register under (empty: the machine's own).
    DnsSdAnnouncement(const std::string& name, const std::string& host, std::uint16_t port, Report report);
    ~DnsSdAnnouncement() override;

    DnsSdAnnouncement(const DnsSdAnnouncement&) = delete;
    DnsSdAnnouncement& operator=(const DnsSdAnnouncement&) = delete;

    // The port of a "tcp://HOST:PORT" endpoint; 0 when it has none.
    static std::uint16_t portOf(const std::string& endpoint);

private:
    void didPublish(Bonjour::Service* published) override;
    void didNotPublish(Bonjour::Service* published) override;

    Report report;
    Bonjour::Service service;
};

} // namespace Pelmora::Simulator
