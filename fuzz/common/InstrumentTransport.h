#pragma once

#include "simulator/Instrument.h"

#include <string>

namespace PelmoraFuzz {

// Starts a harness's simulated instrument, made on the harness's ZeroMQ
// context, on inproc endpoints of that name: a request then reaches the
// serving thread without an I/O thread or the kernel. Over inproc the
// receiver reads the very buffer the sender wrote, ordered by libzmq, which
// is built without the thread sanitizer; under it every such read would be
// reported as a race, so there the instrument serves on loopback TCP, where
// the kernel copies the bytes.
inline void startInstrument(Pelmora::Simulator::Instrument& instrument, const std::string& name)
{
#if defined(__SANITIZE_THREAD__)
    (void)name;
    instrument.startOnLoopback();
#else
    instrument.start("inproc://" + name, "inproc://" + name + "-publications");
#endif
}

} // namespace PelmoraFuzz
