#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include <string>

namespace Pelmora::Testing {

// The IPv4 address the system resolver gives for a host name, as text;
// "unresolved" when it gives none.
inline std::string addressOf(const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return "unresolved";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

} // namespace Pelmora::Testing
