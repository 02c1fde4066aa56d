#pragma once

#include "simulator/ObjectTree.h"
#include "simulator/SimulatedDescriptor.h"
#include "simulator/SimulatedUndoService.h"

#include <cstdint>
#include <map>
#include <string>

// What the simulated instrument holds when it starts: its object tree, the
// parameter descriptors that the tree's values name and the undo histories
// of its undo managers. The ids are fixed, so that tests can name them.
namespace Pelmora::Simulator::DefaultObjects {

constexpr std::int64_t kHighBits = std::int64_t{1} << 32;

constexpr std::int64_t kRootId = 16;                      // "|"
constexpr std::int64_t kSystemPreferencesId = 17;         // "|System Preferences"
constexpr std::int64_t kVersionFolderId = 18;             // "|System Preferences|Version"
constexpr std::int64_t kVersionId = 19;                   // "|System Preferences|Version|Version"
constexpr std::int64_t kBrightnessId = 20;                // "|System Preferences|Display Brightness"
constexpr std::int64_t kMasterTuneId = 21;                // "|System Preferences|Master Tune"
constexpr std::int64_t kProductId = kHighBits + 0x40;     // "|marivelle"
constexpr std::int64_t kProgramId = 2 * kHighBits + 0x41; // "|marivelle|Program"
constexpr std::int64_t kLayer1Id = 0x42;                  // "|marivelle|Program|Layer 1"
constexpr std::int64_t kLayer1VolumeId = 0x43;            // "...|Layer 1|Volume"
constexpr std::int64_t kLayer1VoiceModeId = 0x44;         // "...|Layer 1|Voice Mode"
constexpr std::int64_t kLayer1ArpeggiatorId = 0x45;       // "...|Layer 1|Arpeggiator" (disabled)
constexpr std::int64_t kLayer1TargetId = 0x46;            // "...|Layer 1|Modulation Target"
constexpr std::int64_t kLayer2Id = 0x47;                  // "|marivelle|Program|Layer 2"
constexpr std::int64_t kLayer2VolumeId = kHighBits + 0x48; // "...|Layer 2|Volume"
constexpr std::int64_t kLfoId = 0x50;                     // "|marivelle|LFO 1"
constexpr std::int64_t kStepsId = 0x51;                   // "|marivelle|Steps"
// Ids that the instrument gives to objects created later count up from here.
constexpr std::int64_t kFirstCreatedId = 0x1000;

constexpr const char* kVersionPath = "|System Preferences|Version|Version";
constexpr const char* kVersionText = "1.0.2";

constexpr std::int64_t kVersionDescriptorId = 501;     // text
constexpr std::int64_t kBrightnessDescriptorId = 502;  // integer 0..10
constexpr std::int64_t kVolumeDescriptorId = 503;      // integer 0..127, value groups
constexpr std::int64_t kVoiceModeDescriptorId = 504;   // string list from 0
constexpr std::int64_t kMasterTuneDescriptorId = 505;  // float -50..50 cents
constexpr std::int64_t kTargetDescriptorId = 506;      // object selector with sources and leaves
constexpr std::int64_t kArpeggiatorDescriptorId = 507; // toggle
constexpr std::int64_t kStepsDescriptorId = 508;       // integer with valid values

constexpr std::int64_t kSystemUndoManagerId = 9001;
constexpr std::int64_t kProgramUndoManagerId = 9002;

constexpr std::int64_t kProgramPoolEntry = 1;
constexpr std::int64_t kPerformancePoolEntry = 1;

// The tree: "|" with "|System Preferences" (the version text, brightness,
// tune) and "|marivelle" (a storable program with two layers of values, an
// LFO, a step count). "|System Preferences" and "|marivelle" hold defaults.
ObjectTree tree();
std::map<std::int64_t, std::int64_t> programPool();
std::map<std::int64_t, std::int64_t> performancePool();
// A UUID of 16 bytes made from an id, the same for the same id.
std::string uuidFor(std::int64_t id);

std::map<std::int64_t, SimulatedDescriptor> descriptors();
std::map<std::int64_t, SimulatedUndoService::History> undoHistories();

} // namespace Pelmora::Simulator::DefaultObjects
