#pragma once

#include "simulator/ServiceKnobs.h"
#include "simulator/SimulatedService.h"

#include "simulator/SimulatedDescriptor.h"

#include "Parameter/Value.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// ParameterDescriptorService of the simulated instrument: descriptors by id.
// An id without a descriptor is answered RESULT_NO_OBJECT. It starts with the
// descriptors that the default object tree names (DefaultObjects.h).
class SimulatedParameterDescriptorService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "ParameterDescriptorService";

    SimulatedParameterDescriptorService();

    void install(Instrument& instrument) override;

    // Adds or replaces a descriptor without publishing.
    void setDescriptor(std::int64_t descriptorId, const SimulatedDescriptor& descriptor);
    void removeDescriptor(std::int64_t descriptorId);
    void clear();
    // Replaces a descriptor and publishes that it changed (case 80).
    void changeDescriptor(std::int64_t descriptorId, const SimulatedDescriptor& descriptor);
    std::optional<SimulatedDescriptor> descriptor(std::int64_t descriptorId) const;
    // The instrument's text of a value under a descriptor; nullopt when the
    // descriptor is unknown or has no text for it.
    std::optional<std::string> textOf(std::int64_t descriptorId, const NebuProtocolMessage::Value& value) const;

    // GetMultipleDigests appends this many digests beyond one per id asked
    // for (a malformed answer).
    void setExtraDigests(int count);

    ServiceKnobs& knobs() { return serviceKnobs; }

private:
    // Runs answer on the descriptor of the id; RESULT_NO_OBJECT without one.
    template <class Response, class Answer>
    void withDescriptor(std::int64_t descriptorId, Response& response, Answer answer) const;

    // Registers a method that answers the value convert(descriptor, request)
    // makes, or RESULT_WRONG_PARAMETER when it makes none.
    template <class Request, class Response, class Convert>
    void serveConversion(Instrument& instrument, const char* method, Convert convert);

    Instrument* instrument = nullptr;
    ServiceKnobs serviceKnobs;
    mutable std::mutex mutex;
    std::map<std::int64_t, SimulatedDescriptor> descriptors; // guarded by mutex
    int extraDigests = 0;                                    // guarded by mutex
};

} // namespace Pelmora::Simulator
