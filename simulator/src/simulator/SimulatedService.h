#pragma once

namespace Pelmora::Simulator {

class Instrument;

// A service of the simulated instrument: it keeps the service's state and
// registers a handler for each method that it implements.
class SimulatedService {
public:
    virtual ~SimulatedService() = default;

    // Called once, when the service is added to the instrument. Handlers run
    // on the instrument's serving thread and must not block; state that tests
    // read or change from other threads needs a lock.
    virtual void install(Instrument& instrument) = 0;
};

} // namespace Pelmora::Simulator
