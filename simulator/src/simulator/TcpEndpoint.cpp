#include "simulator/TcpEndpoint.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

namespace Pelmora::Simulator {

std::optional<sockaddr_in> tcpEndpointAddress(const std::string& endpoint)
{
    const std::string scheme = "tcp://";
    const auto colon = endpoint.rfind(':');
    if (endpoint.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos || colon < scheme.size())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long port = std::strtoul(endpoint.c_str() + colon + 1, &end, 10);
    // The port text must be wholly digits, so "5555x", an empty port and 0 give nothing.
    if (*end != '\0' || port == 0 || port > 65535)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string host = endpoint.substr(scheme.size(), colon - scheme.size());
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

} // namespace Pelmora::Simulator
