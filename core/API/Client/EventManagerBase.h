#pragma once

#include <cstddef>
#include <cstdint>

namespace Pelmora {

// Sender of note events and raw MIDI messages to the instrument.
class EventManagerBase {
public:
    virtual ~EventManagerBase() = default;

    virtual void noteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
    virtual void noteOff(std::int32_t channel, std::int32_t note, std::int32_t velocity) = 0;
    virtual void rawMidiMessage(const std::uint8_t* bytes, std::size_t count) = 0;
};

} // namespace Pelmora
