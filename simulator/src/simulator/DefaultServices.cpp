/*
 * Registers the seven simulated services on an instrument, one addService call each, so that
 * callers can look them up afterwards with findService. The install cycle needs the file service
 * to be among them, and main needs the client, file and object services.
 */
#include "simulator/DefaultServices.h"

#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedFileSystemService.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/SimulatedProductService.h"
#include "simulator/SimulatedSoundLibrary.h"
#include "simulator/SimulatedUndoService.h"

namespace Pelmora::Simulator {

void installDefaultServices(Instrument& instrument)
{
    instrument.addService<SimulatedClientService>();
    instrument.addService<SimulatedFileSystemService>();
    instrument.addService<SimulatedSoundLibrary>();
    instrument.addService<SimulatedObjectService>();
    instrument.addService<SimulatedParameterDescriptorService>();
    instrument.addService<SimulatedUndoService>();
    instrument.addService<SimulatedProductService>();
}

} // namespace Pelmora::Simulator
