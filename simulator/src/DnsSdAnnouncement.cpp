/*
 * Publishes a DNS-SD service for the simulator under the discovery domain and type with the given
 * name, host and port, and forwards each publish result to the report callback.
 */
#include "DnsSdAnnouncement.h"

#include "DiscoveryConstants.h"

#include <exception>

namespace Pelmora::Simulator {

DnsSdAnnouncement::DnsSdAnnouncement(
    const std::string& name, const std::string& host, std::uint16_t port, Report report)
    : report(std::move(report))
    , service(Discovery::serviceDomain, Discovery::serviceType, name, port)
{
    service.setHost(host);
    // Set before publish so that every result reaches this object.
    service.setDelegate(this);
    service.publish(0);
}

DnsSdAnnouncement::~DnsSdAnnouncement()
{
    // Cleared before stop so that no callback lands in a half-destroyed object.
    service.setDelegate(nullptr);
    service.stop();
}

std::uint16_t DnsSdAnnouncement::portOf(const std::string& endpoint)
{
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return 0;
    try {
        const int port = std::stoi(endpoint.substr(colon + 1));
        return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void DnsSdAnnouncement::didPublish(Bonjour::Service* published)
{
    if (report)
        report("announced " + published->getName());
}

void DnsSdAnnouncement::didNotPublish(Bonjour::Service* published)
{
    if (report)
        report("announce failed " + published->getName());
}

} // namespace Pelmora::Simulator
