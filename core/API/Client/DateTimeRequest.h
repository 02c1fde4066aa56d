#pragma once

#include <ctime>

namespace NebuProtocolMessage {
class SetDateTimeRequest;
}

namespace Pelmora {

// The instrument's clock setting for a moment in UTC: the full year, the
// month counted from 0 for January, the day of the month from 1.
void fillSetDateTimeRequest(std::time_t utcSeconds, NebuProtocolMessage::SetDateTimeRequest& request);

} // namespace Pelmora
