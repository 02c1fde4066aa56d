/*
 * Sends note-on, note-off and raw MIDI events to the instrument over the event service. Each
 * method fills a request and hands a call to send, which fetches the stub and runs the call with
 * the client's default timeout. Responses are dropped and the methods return nothing either way.
 */
#include "API/Client/RemoteEventManager.h"

#include "API/Client/Client.h"
#include "API/Message/EventMessages.pelrpc.h"
#include "pelrpc/rpc.h"

namespace Pelmora {

namespace {

template <class Call>
void send(Client* client, Call&& call)
{
    const auto stub = client->getEventService();
    // Without a stub nothing is sent and the event is dropped.
    if (!stub)
        return;
    try {
        // Transport errors are caught here, so an event can go missing without any sign to the
        // caller.
        call(*stub, client->getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
    }
}

} // namespace

void RemoteEventManager::noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity)
{
    NebuProtocolMessage::NoteOnRequest request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    // Capturing the request by reference holds because send runs the lambda before it returns.
    send(client, [&](NebuProtocolMessage::EventService_Stub& stub, std::int32_t timeoutMs) {
        NebuProtocolMessage::NoteOnResponse response;
        stub.NoteOn(request, &response, timeoutMs);
    });
}

void RemoteEventManager::noteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity)
{
    NebuProtocolMessage::NoteOffRequest request;
    request.set_channel(channel);
    request.set_note(note);
    request.set_velocity(velocity);
    send(client, [&](NebuProtocolMessage::EventService_Stub& stub, std::int32_t timeoutMs) {
        NebuProtocolMessage::NoteOffResponse response;
        stub.NoteOff(request, &response, timeoutMs);
    });
}

void RemoteEventManager::rawMidiMessage(const std::uint8_t* bytes, std::size_t count)
{
    NebuProtocolMessage::RawMidiMessageRequest request;
    // With a count of 0 the field is left unset, so bytes is not read and may be null.
    if (count > 0)
        request.set_midi_message(reinterpret_cast<const char*>(bytes), count);
    send(client, [&](NebuProtocolMessage::EventService_Stub& stub, std::int32_t timeoutMs) {
        NebuProtocolMessage::RawMidiMessageResponse response;
        stub.RawMidiMessage(request, &response, timeoutMs);
    });
}

} // namespace Pelmora
