/*
 * Builds a taper from a protocol message. Only the piecewise-linear case is recognised; any other
 * or unset case yields an empty pointer, and the new taper reads its own settings from the same
 * message.
 */
#include "Parameter/ParameterControlTaper.h"

#include "Parameter/ControlTaper.pb.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"

namespace Pelmora {

boost::shared_ptr<ParameterControlTaper> ParameterControlTaper::createFromMessage(
    const NebuProtocolMessage::ControlTaper& message)
{
    if (message.taper_type_case() != NebuProtocolMessage::ControlTaper::kPiecewiseLinear)
        return {};
    auto taper = boost::shared_ptr<ParameterControlTaper>(new PiecewiseLinearParameterControlTaper());
    taper->setFromMessage(message);
    return taper;
}

} // namespace Pelmora
