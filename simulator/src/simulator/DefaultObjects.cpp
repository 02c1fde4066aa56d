#include "simulator/DefaultObjects.h"

#include "simulator/Values.h"

namespace Pelmora::Simulator::DefaultObjects {

std::map<std::int64_t, SimulatedDescriptor> descriptors()
{
    std::map<std::int64_t, SimulatedDescriptor> all;
    all[kVersionDescriptorId] = SimulatedDescriptor::text("Version", 32);
    all[kBrightnessDescriptorId] = SimulatedDescriptor::integer("Display Brightness", 0, 10);

    auto volume = SimulatedDescriptor::integer("Volume", 0, 127, "dB");
    volume.description.set_can_modulate(true);
    volume.description.add_value_group_name("Silent");
    volume.description.add_value_group_name("Audible");
    volume.valueGroups = {0, 1, 1, 1};
    all[kVolumeDescriptorId] = volume;

    auto voiceMode = SimulatedDescriptor::list("Voice Mode", 0, {"Poly", "Mono", "Legato"});
    voiceMode.description.add_value_group_name("Polyphonic");
    voiceMode.description.add_value_group_name("Monophonic");
    voiceMode.valueGroups = {0, 1, 1};
    all[kVoiceModeDescriptorId] = voiceMode;

    auto tune = SimulatedDescriptor::floating("Master Tune", -50.0f, 50.0f, "cents");
    tune.description.set_can_modulate(true);
    all[kMasterTuneDescriptorId] = tune;

    SimulatedDescriptor target;
    target.description.set_name("Modulation Target");
    target.description.set_type(NebuProtocolMessage::ParameterDescriptor::OBJECT_SELECTOR);
    target.associatedDatabaseTypes = {1, 2};
    target.associatedRootObjectId = kProgramId;
    target.modulationSources = {{1, kLfoId}};
    target.associatedLeafObjects = {kLayer1VolumeId, kLayer2VolumeId};
    all[kTargetDescriptorId] = target;

    all[kArpeggiatorDescriptorId] = SimulatedDescriptor::toggle("Arpeggiator");

    auto steps = SimulatedDescriptor::integer("Steps", 1, 16);
    steps.validValues = {Values::int32(1), Values::int32(2), Values::int32(4), Values::int32(8), Values::int32(16)};
    all[kStepsDescriptorId] = steps;
    return all;
}

std::map<std::int64_t, SimulatedUndoService::History> undoHistories()
{
    return {{kSystemUndoManagerId, {}}, {kProgramUndoManagerId, {}}};
}

} // namespace Pelmora::Simulator::DefaultObjects
