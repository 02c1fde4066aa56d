#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Pelmora::Simulator {

// One request as the simulated instrument received it. Every request is kept,
// also those that are never answered or that name no known method.
struct RequestRecord {
    std::string service;
    std::string method;
    // The serialized request message, exactly as it arrived.
    std::string payload;
    // Routing identity of the connection (one per client stub) that sent it.
    std::string peer;
    // The 8-byte event id frame that the reply must carry back.
    std::string eventId;
    std::chrono::steady_clock::time_point receivedAt;

    // The request decoded into its message class; a payload that does not
    // parse gives a message holding whatever was read before the fault.
    template <class Message>
    Message as() const
    {
        Message message;
        message.ParseFromString(payload);
        return message;
    }

    // "Service.Method" followed by the request in protobuf's short text form
    // when the schema of the method is known to the process.
    std::string describe() const;
};

} // namespace Pelmora::Simulator
