#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace Pelmora::Simulator {

// The socket address of a "tcp://IPv4:PORT" endpoint, as the instrument's
// sockets are bound; nothing for any other text.
std::optional<sockaddr_in> tcpEndpointAddress(const std::string& endpoint);

} // namespace Pelmora::Simulator
