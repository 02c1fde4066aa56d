#pragma once

#include "API/Client/Client.h"
#include "API/Client/Thread.h"

#include <cstddef>

namespace Pelmora {

// The thread "Client" that receives a session's published messages; it runs
// the client's loop until the session ends or it is stopped.
class Client::ClientThread : public Thread {
public:
    explicit ClientThread(Client& owner) : Thread("Client"), client(owner) {}
    ~ClientThread() override { stopThread(-1); }

    void run() override { client.runClientThread(); }

private:
    Client& client;
};

// One publication as the client thread reads it; false when the bytes do not
// parse, or are more than the protocol library can take whole.
bool parsePublication(const void* bytes, std::size_t size, NebuProtocolMessage::ServerPublishMessage& message);

} // namespace Pelmora
