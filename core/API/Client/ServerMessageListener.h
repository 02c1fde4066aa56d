#pragma once

namespace NebuProtocolMessage {
class ServerPublishMessage;
}

namespace Pelmora {

// Receives, on the client thread, the server's published messages about the
// object id under which it registered with the client. The destructor does
// not unregister: each implementation removes itself from the client in its
// own destructor, before its members go.
class ServerMessageListener {
public:
    virtual ~ServerMessageListener() = default;
    virtual void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) = 0;
};

} // namespace Pelmora
