#pragma once

#include "API/Client/EventManagerBase.h"

namespace Pelmora {

class Client;

// Sends each event as one EventService call through the client's latest stub,
// with the client's default timeout. Failures are not reported; before the
// client's first connect there is no stub and nothing is sent.
class RemoteEventManager : public EventManagerBase {
public:
    explicit RemoteEventManager(Client* owner) : client(owner) {}

    void noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) override;
    void noteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity) override;
    void rawMidiMessage(const std::uint8_t* bytes, std::size_t count) override;

private:
    Client* const client;
};

} // namespace Pelmora
