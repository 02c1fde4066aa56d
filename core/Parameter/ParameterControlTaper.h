#pragma once

#include <boost/shared_ptr.hpp>

#include "API/Client/Variant.h"

namespace NebuProtocolMessage {
class ControlTaper;
}

namespace Pelmora {

// Bends the relation between a control position (0 to 1) and a parameter
// value. Tapers are shared between descriptors, hence the shared pointer.
class ParameterControlTaper {
public:
    virtual ~ParameterControlTaper() = default;

    // An empty pointer when the message describes no taper.
    static boost::shared_ptr<ParameterControlTaper> createFromMessage(const NebuProtocolMessage::ControlTaper& message);

    virtual void writeToMessage(NebuProtocolMessage::ControlTaper* message) const = 0;
    virtual void setFromMessage(const NebuProtocolMessage::ControlTaper& message) = 0;
    // slope, when asked for, receives the local slope in value units per unit
    // of control travel.
    virtual Variant getValueForControlPosition(float position, float* slope) const = 0;
    virtual float getControlPositionForValue(const Variant& value) const = 0;
};

} // namespace Pelmora
