/*
 * Builds the data the simulated instrument starts with, all keyed by the fixed ids of
 * DefaultObjects.h: an object tree of folders and parameters, pool maps from entry to object, the
 * parameter descriptors, and one empty undo history per undo manager. folder() makes the base
 * node, and parameter() extends it with a value, a descriptor id and an undo manager. As a result,
 * the descriptor ids used in tree() match the keys of descriptors(), and its undo manager ids
 * match undoHistories(). tree() adds every node under a parent it has already added, and takes the
 * defaults snapshots only after both subtrees are complete.
 */
#include "simulator/DefaultObjects.h"

#include "simulator/Values.h"

namespace Pelmora::Simulator::DefaultObjects {

namespace {

// State and debug text are derived from the name; for example, "Layer 1" gives "state of Layer 1"
// and "folder Layer 1".
ObjectNode folder(std::int64_t id, const std::string& name)
{
    ObjectNode node;
    node.id = id;
    node.name = name;
    node.state = "state of " + name;
    node.debugText = "folder " + name;
    return node;
}

// Starts from folder(), keeping its state text, then marks the value editable and relabels the
// debug text. An undo manager id of 0 is passed for the version and steps parameters.
ObjectNode parameter(std::int64_t id, const std::string& name, const NebuProtocolMessage::Value& value,
                     std::int64_t descriptorId, std::int64_t undoManagerId)
{
    ObjectNode node = folder(id, name);
    node.value = value;
    node.valueDescriptorId = descriptorId;
    node.valueEditable = true;
    node.undoManagerId = undoManagerId;
    node.debugText = "parameter " + name;
    return node;
}

// The uuid is derived from the object's id, so the program's info carries a uuid tied to
// kProgramId.
NebuProtocolMessage::ObjectInfo infoFor(std::int64_t id, const std::string& name)
{
    NebuProtocolMessage::ObjectInfo info;
    info.set_uuid(uuidFor(id));
    info.set_name(name);
    info.set_author("Pelmora Development");
    return info;
}

// Six value lanes of 16 steps each, with lane n on step n and ending on step 15. The master lane
// sits on step 3 of 16, and 3 / 16 is the 18.75 percent reported below.
NebuProtocolMessage::GetPatchStepSequenceLaneStatusResponse laneStatus()
{
    NebuProtocolMessage::GetPatchStepSequenceLaneStatusResponse status;
    for (int lane = 0; lane < 6; ++lane) {
        auto* value = status.add_value_lane_status();
        value->set_num_steps(16);
        value->set_current_step(lane);
        value->set_end_step(15);
        value->set_loop_end_step(15);
    }
    status.mutable_master_lane_status()->set_num_steps(16);
    status.mutable_master_lane_status()->set_current_step(3);
    status.mutable_timing_lane_status()->set_num_steps(16);
    status.set_master_duration_percent_complete(18.75f);
    return status;
}

} // namespace

// Eight fixed leading bytes, then the id's eight bytes from most to least significant, 16 bytes in
// all. For id 16 the last byte is 0x10 and the seven before it are zero. A negative id is
// converted to its unsigned two's complement form first.
std::string uuidFor(std::int64_t id)
{
    std::string bytes{0x5e, 0x1a, 0x40, 0x00, static_cast<char>(0x80), 0x00, 0x00, 0x00};
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(id) >> shift) & 0xff));
    return bytes;
}

ObjectTree tree()
{
    // kFirstCreatedId is handed to the tree as the first id for objects created later.
    ObjectTree objects(kFirstCreatedId);
    // The root's name is empty, so its state text is set explicitly on the next line.
    ObjectNode root = folder(kRootId, "");
    root.state = "state of the root";
    objects.addRoot(root);

    ObjectNode preferences = folder(kSystemPreferencesId, "System Preferences");
    preferences.undoManagerId = kSystemUndoManagerId;
    objects.add(kRootId, preferences);
    objects.add(kSystemPreferencesId, folder(kVersionFolderId, "Version"));
    // The version is created read-only and belongs to no undo manager (id 0).
    ObjectNode version = parameter(kVersionId, "Version", Values::text(kVersionText), kVersionDescriptorId, 0);
    version.valueEditable = false;
    objects.add(kVersionFolderId, version);
    objects.add(kSystemPreferencesId, parameter(kBrightnessId, "Display Brightness", Values::int32(7),
                                                kBrightnessDescriptorId, kSystemUndoManagerId));
    objects.add(kSystemPreferencesId, parameter(kMasterTuneId, "Master Tune", Values::real(0.0f),
                                                kMasterTuneDescriptorId, kSystemUndoManagerId));

    objects.add(kRootId, folder(kProductId, "marivelle"));
    ObjectNode program = folder(kProgramId, "Program");
    // The program is the storable node: it names its own and its children's storage types, lists
    // what can be created under it and holds dynamic children.
    program.storable = true;
    program.storageTypeName = "Program";
    program.storageVersion = 3;
    program.childStorageTypeName = "Layer";
    program.creatableTypes = {"Layer", "Effect"};
    program.canCreateChild = true;
    program.hasDynamicChildren = true;
    program.databaseTypes = {1, 2};
    program.undoManagerId = kProgramUndoManagerId;
    program.objectInfo = infoFor(kProgramId, "Init Program");
    // Only the program carries a step sequence lane status.
    program.laneStatus = laneStatus();
    objects.add(kProductId, program);

    objects.add(kProgramId, folder(kLayer1Id, "Layer 1"));
    objects.add(kLayer1Id, parameter(kLayer1VolumeId, "Volume", Values::int32(100), kVolumeDescriptorId,
                                     kProgramUndoManagerId));
    objects.add(kLayer1Id, parameter(kLayer1VoiceModeId, "Voice Mode", Values::int32(0), kVoiceModeDescriptorId,
                                     kProgramUndoManagerId));
    ObjectNode arpeggiator = parameter(kLayer1ArpeggiatorId, "Arpeggiator", Values::int32(0),
                                       kArpeggiatorDescriptorId, kProgramUndoManagerId);
    // Disabled while still editable, since parameter() leaves valueEditable set.
    arpeggiator.enabled = false;
    objects.add(kLayer1Id, arpeggiator);
    // The value is an object id, kLayer1VolumeId, which is one of the leaves that the target
    // descriptor in descriptors() allows.
    objects.add(kLayer1Id, parameter(kLayer1TargetId, "Modulation Target", Values::int64(kLayer1VolumeId),
                                     kTargetDescriptorId, kProgramUndoManagerId));
    objects.add(kProgramId, folder(kLayer2Id, "Layer 2"));
    objects.add(kLayer2Id, parameter(kLayer2VolumeId, "Volume", Values::int32(90), kVolumeDescriptorId,
                                     kProgramUndoManagerId));

    ObjectNode lfo = folder(kLfoId, "LFO 1");
    // The LFO targets Layer 1's volume and the master tune, both parameters whose descriptors are
    // marked can_modulate.
    lfo.modulationTargets = {kLayer1VolumeId, kMasterTuneId};
    objects.add(kProductId, lfo);
    objects.add(kProductId, parameter(kStepsId, "Steps", Values::int32(16), kStepsDescriptorId, 0));

    // The application resets these two to their defaults.
    objects.find(kSystemPreferencesId)->defaults = objects.snapshot(kSystemPreferencesId);
    objects.find(kProductId)->defaults = objects.snapshot(kProductId);
    // The defaults were snapshotted after the last add, so they include every child added above.
    return objects;
}

// Maps pool entry 1 to the program object; the performance pool below maps its entry 1 to the
// product folder.
std::map<std::int64_t, std::int64_t> programPool()
{
    return {{kProgramPoolEntry, kProgramId}};
}

std::map<std::int64_t, std::int64_t> performancePool()
{
    return {{kPerformancePoolEntry, kProductId}};
}

// Keyed by the descriptor ids that the tree's parameters carry. Each descriptor is made by a
// SimulatedDescriptor factory, except the object selector, which is assembled field by field.
std::map<std::int64_t, SimulatedDescriptor> descriptors()
{
    std::map<std::int64_t, SimulatedDescriptor> all;
    all[kVersionDescriptorId] = SimulatedDescriptor::text("Version", 32);
    all[kBrightnessDescriptorId] = SimulatedDescriptor::integer("Display Brightness", 0, 10);

    auto volume = SimulatedDescriptor::integer("Volume", 0, 127, "dB");
    volume.description.set_can_modulate(true);
    volume.description.add_value_group_name("Silent");
    volume.description.add_value_group_name("Audible");
    // The four entries index the two group names just added: 0 for "Silent" and 1 for "Audible".
    volume.valueGroups = {0, 1, 1, 1};
    all[kVolumeDescriptorId] = volume;

    auto voiceMode = SimulatedDescriptor::list("Voice Mode", 0, {"Poly", "Mono", "Legato"});
    voiceMode.description.add_value_group_name("Polyphonic");
    voiceMode.description.add_value_group_name("Monophonic");
    // The three entries index the two group names just added: 0 for "Polyphonic" and 1 for
    // "Monophonic".
    voiceMode.valueGroups = {0, 1, 1};
    all[kVoiceModeDescriptorId] = voiceMode;

    auto tune = SimulatedDescriptor::floating("Master Tune", -50.0f, 50.0f, "cents");
    tune.description.set_can_modulate(true);
    all[kMasterTuneDescriptorId] = tune;

    SimulatedDescriptor target;
    target.description.set_name("Modulation Target");
    // An object selector tied to the program subtree and to database types 1 and 2, the same as
    // the program's. It has the LFO as a source and both volume parameters as leaves.
    target.description.set_type(NebuProtocolMessage::ParameterDescriptor::OBJECT_SELECTOR);
    target.associatedDatabaseTypes = {1, 2};
    target.associatedRootObjectId = kProgramId;
    target.modulationSources = {{1, kLfoId}};
    target.associatedLeafObjects = {kLayer1VolumeId, kLayer2VolumeId};
    all[kTargetDescriptorId] = target;

    all[kArpeggiatorDescriptorId] = SimulatedDescriptor::toggle("Arpeggiator");

    auto steps = SimulatedDescriptor::integer("Steps", 1, 16);
    // Only the powers of two inside the 1..16 range are listed as valid; 16 is also the tree's
    // starting value.
    steps.validValues = {Values::int32(1), Values::int32(2), Values::int32(4), Values::int32(8), Values::int32(16)};
    all[kStepsDescriptorId] = steps;
    return all;
}

std::map<std::int64_t, SimulatedUndoService::History> undoHistories()
{
    // An empty history for each of the two undo manager ids used in tree().
    return {{kSystemUndoManagerId, {}}, {kProgramUndoManagerId, {}}};
}

} // namespace Pelmora::Simulator::DefaultObjects
