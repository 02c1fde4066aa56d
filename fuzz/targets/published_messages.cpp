// Publications of the instrument through the client thread's parsing and
// dispatch, into a running session: the sound library, the mixer feedback,
// undo managers, parameter descriptors and object proxies are registered
// and their listeners read what changed.
#include "FuzzTarget.h"

#include "FuzzInputs.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "FuzzSession.h"

#include <string>
#include <vector>

PELMORA_FUZZ_MUTATE_AS(PelmoraFuzz::PublicationSequence)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PelmoraFuzz::PublicationSequence input;
    if (!input.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    auto& session = PelmoraFuzz::FuzzSession::get();
    // The simulated instrument runs in this process: a session it refuses
    // is a fault.
    if (!session.ensureSession())
        __builtin_trap();
    std::vector<std::string> frames;
    for (const auto& publication : input.publication()) {
        std::string frame = publication.has_raw() ? publication.raw() : publication.message().SerializeAsString();
        // The quit notice ends the session, and the next input pays for a
        // new one: it counts only as an input's one publication.
        NebuProtocolMessage::ServerPublishMessage parsed;
        if (input.publication_size() > 1 && parsed.ParseFromString(frame) && parsed.has_server_quitting())
            continue;
        frames.push_back(std::move(frame));
    }
    session.publish(frames);
    return 0;
}

extern "C" void PelmoraFuzzTearDown()
{
    PelmoraFuzz::FuzzSession::tearDown();
}
