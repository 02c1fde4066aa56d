#include "simulator/DefaultServices.h"

#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#if PELMORA_SIMULATOR_SOUND_LIBRARY
#include "simulator/SimulatedSoundLibrary.h"
#endif

namespace Pelmora::Simulator {

void installDefaultServices(Instrument& instrument)
{
    instrument.addService<SimulatedClientService>();
#if PELMORA_SIMULATOR_SOUND_LIBRARY
    instrument.addService<SimulatedSoundLibrary>();
#endif
}

} // namespace Pelmora::Simulator
