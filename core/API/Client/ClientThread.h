#pragma once

#include "API/Client/Client.h"
#include "API/Client/Thread.h"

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

} // namespace Pelmora
