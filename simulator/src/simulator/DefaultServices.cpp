#include "simulator/DefaultServices.h"

#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedFileSystemService.h"
#include "simulator/SimulatedSoundLibrary.h"

namespace Pelmora::Simulator {

void installDefaultServices(Instrument& instrument)
{
    instrument.addService<SimulatedClientService>();
    instrument.addService<SimulatedFileSystemService>();
    instrument.addService<SimulatedSoundLibrary>();
}

} // namespace Pelmora::Simulator
