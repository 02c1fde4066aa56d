#pragma once

namespace Pelmora::Simulator {

class Instrument;

// Adds every service that the simulated instrument implements. A new service
// is one more line here (see simulator/README.md).
void installDefaultServices(Instrument& instrument);

} // namespace Pelmora::Simulator
