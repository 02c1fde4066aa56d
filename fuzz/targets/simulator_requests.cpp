// Requests to the simulated instrument from any client: well-formed frames
// with any service, method and payload, and raw frame sequences, through
// its serving thread. A marker request after each input must still be
// answered: a serving thread that died or hangs is a finding.
#include "FuzzTarget.h"

#include "API/Message/ClientMessages.pb.h"
#include "Frames.h"
#include "FuzzInputs.pb.h"
#include "InstrumentTransport.h"
#include "KeptAcrossInputs.h"
#include "Payloads.h"
#include "proto/pelrpc.pb.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"

#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

PELMORA_FUZZ_MUTATE_AS(PelmoraFuzz::RequestSequence)

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;
// Enough for the sequences that build state (a session, then calls in it);
// inputs grow far longer as they collect rare paths, and every request
// beyond these would only make the input slower.
constexpr int kMaxRequests = 8;

using PelmoraFuzz::eventIdBytes;

struct Harness {
    Harness() : instrument(context), client(context, zmq::socket_type::dealer)
    {
        Pelmora::Simulator::installDefaultServices(instrument);
        PelmoraFuzz::startInstrument(instrument, "pelmora-fuzz-instrument");
        client.set(zmq::sockopt::linger, 0);
        client.connect(instrument.rpcEndpoint());
    }
    ~Harness() { instrument.stop(); }

    void send(const PelmoraFuzz::Frames& frames) { PelmoraFuzz::sendFrames(client, frames); }

    void sendRequest(std::uint64_t eventId, const std::string& service, const std::string& method,
                     const std::string& payload)
    {
        pelrpc::rpc_request_header header;
        header.set_service(service);
        header.set_method(method);
        send({"", eventIdBytes(eventId), header.SerializeAsString(), payload});
    }

    // Reads replies until the one to the event id; false when it never came.
    bool awaitReply(std::uint64_t eventId)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            PelmoraFuzz::Frames frames;
            if (!PelmoraFuzz::receiveFrames(client, frames, 1000ms))
                continue;
            if (frames.size() >= 2 && frames[1] == eventIdBytes(eventId))
                return true;
        }
        return false;
    }

    zmq::context_t context;
    Pelmora::Simulator::Instrument instrument;
    zmq::socket_t client;
    std::uint64_t nextMarker = 1ULL << 63;
};

Harness& harness()
{
    return PelmoraFuzz::KeptAcrossInputs<Harness>::get();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PelmoraFuzz::registerAnswerPayloads();
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PelmoraFuzz::RequestSequence input;
    if (!input.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    Harness& h = harness();
    std::uint64_t eventId = 1;
    for (int i = 0; i < std::min(input.request_size(), kMaxRequests); ++i) {
        const auto& request = input.request(i);
        if (request.raw_frame_size() > 0)
            h.send({request.raw_frame().begin(), request.raw_frame().end()});
        else
            h.sendRequest(eventId++, request.service(), request.method(), request.payload());
    }
    const std::uint64_t marker = h.nextMarker++;
    h.sendRequest(marker, "ClientService", "IdentifyServer",
                  NebuProtocolMessage::ClientIdentifyServerRequest().SerializeAsString());
    if (!h.awaitReply(marker))
        __builtin_trap();
    h.instrument.clearRequests();
    return 0;
}

extern "C" void PelmoraFuzzTearDown()
{
    PelmoraFuzz::KeptAcrossInputs<Harness>::end();
}
