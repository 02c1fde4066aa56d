// The value helpers that read what the instrument sends: the row-id set's
// wire form, UUID bytes and names, Variant from a Value, and descriptor,
// taper and remapping messages made into the local parameter model.
#include "FuzzTarget.h"

#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/SoundLibraryNames.h"
#include "API/Client/SparseSet.h"
#include "API/Client/UuidHelpers.h"
#include "API/Client/Variant.h"
#include "FuzzInputs.pb.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptorStorage.h"
#include "Parameter/Value.pb.h"

#include <Poco/Exception.h>

#include <algorithm>

// Each input is parsed as a ValueHelpersCase, and every case runs all four groups of checks below,
// whichever of its fields are set.
PELMORA_FUZZ_MUTATE_AS(PelmoraFuzz::ValueHelpersCase)

namespace {

using Pelmora::Variant;

// A false condition traps, so a broken property shows up as a crash the fuzzer records, not as a
// value the harness ignores.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void sparseSet(const PelmoraFuzz::ValueHelpersCase& input)
{
    Pelmora::SparseSet<long long> set;
    Pelmora::readSparseSet(input.sparse_set(), set);
    const auto& bounds = set.getBounds();
    // Bounds must come in pairs and rise strictly: adjacent_find with greater_equal finds the
    // first neighbour not below the one before it. For example, {1,3,5,9} passes, while {1,3,3,9}
    // fails at the second 3.
    check(bounds.size() % 2 == 0 && std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<>()) == bounds.end());
    google::protobuf::RepeatedField<std::int64_t> wire;
    Pelmora::writeSparseSet(set, wire);
    Pelmora::SparseSet<long long> again;
    Pelmora::readSparseSet(wire, again);
    // Writing the set back to its wire form and reading that again must give an equal set,
    // whatever the input's wire form was.
    check(again == set);
    const std::int64_t size = set.size();
    // Any probe goes to contains, negative or past the end included. Only an index in [0, size)
    // must map through valueAt to a contained value: with size 3, probes 0 to 2 are checked, while
    // -1 and 3 only reach contains.
    for (std::int64_t probe : input.probe()) {
        set.contains(probe);
        if (probe >= 0 && probe < size)
            check(set.contains(set.valueAt(probe)));
    }
}

void uuids(const PelmoraFuzz::ValueHelpersCase& input)
{
    Poco::UUID uuid;
    const bool read = Pelmora::uuidFromBytes(input.uuid_bytes(), uuid);
    // Reading must succeed exactly when there are 16 bytes: 15 or 17 bytes must be refused.
    check(read == (input.uuid_bytes().size() == 16));
    if (read) {
        std::string bytes;
        Pelmora::uuidToBytes(uuid, bytes);
        check(bytes == input.uuid_bytes());
        Pelmora::UuidBytes raw = Pelmora::uuidRawBytes(uuid);
        Pelmora::uuidStoragePath(Poco::Path("/base"), uuid);
        if (Pelmora::isMakerUuid(raw))
            Pelmora::makerUuidPath(Poco::Path("/base"), raw);
        // Each name lookup is given one byte of the UUID, so the inputs reach every byte value at
        // those positions.
        Pelmora::getContentVendorName(raw[4]);
        Pelmora::getObjectTypeName(raw[9]);
        Pelmora::getObjectCategoryName(raw[9]);
        Pelmora::SoundObjectUuid object{raw};
        object.getDisplayName();
    }
    // Constructing Poco::Path can throw a Poco::Exception, so the file-name readers sit inside the
    // try.
    try {
        const Poco::Path name(input.uuid_file_name());
        Pelmora::uuidFromFileName(name);
        Pelmora::UuidBytes bytes{};
        Pelmora::makerUuidFromFileName(name, bytes);
    } catch (const Poco::Exception&) {
        // A name that is no path at all.
    }
    // This runs outside the try on the raw name string, so it also sees names that Poco::Path
    // rejects.
    Pelmora::getContentVendorCode(input.uuid_file_name().c_str());
}

void variants(const PelmoraFuzz::ValueHelpersCase& input)
{
    const NebuProtocolMessage::Value& message = input.value();
    Variant read;
    read.setFromMessage(message);
    NebuProtocolMessage::Value written;
    read.writeToMessage(written);
    Variant again;
    again.setFromMessage(written);
    // Message to Variant to message to Variant must be stable. The one exception is a float that
    // is not equal to itself, a NaN, which can never compare equal after the round trip.
    check(again == read || (read.getType() == Variant::typeFloat && read.toFloat() != read.toFloat()));
    // The same message is converted as each type number from typeNull through one past typeUuid,
    // and every reader is called on the result.
    for (int type = Variant::typeNull; type <= Variant::typeUuid + 1; ++type) {
        const Variant converted(message, static_cast<Variant::Type>(type));
        converted.toString();
        converted.toInt64();
        converted.toFloat();
        converted.toBool();
        converted.toUuid();
    }
}

void describe(const Pelmora::ParameterDescriptor& descriptor, const PelmoraFuzz::ValueHelpersCase& input)
{
    descriptor.getMinimum();
    descriptor.getMaximum();
    descriptor.getControlMinimum();
    descriptor.getControlMaximum();
    descriptor.getUnitText();
    // The loop also asks for index -1 and index getNumValueGroups, so both ends just outside the
    // counted groups are read as well.
    for (int group = -1; group <= descriptor.getNumValueGroups(); ++group)
        descriptor.getValueGroupName(group);
    for (const auto& value : input.descriptor_value()) {
        Variant variant;
        variant.setFromMessage(value);
        descriptor.convertValueToText(variant);
        descriptor.isValidValue(variant);
        descriptor.getValueGroup(variant);
        // One message supplies both the value and the step arguments: its int_value gives the step
        // count and has_float_value gives the flag.
        descriptor.getValueForRelativeSteps(variant, static_cast<std::int32_t>(value.int_value()), value.has_float_value());
        descriptor.convertValueFromStorage(descriptor.convertValueToStorage(variant));
        // clipValue is given a copy, so variant stays as it was read.
        Variant clipped = variant;
        descriptor.clipValue(clipped);
    }
    for (const auto& text : input.descriptor_text())
        descriptor.convertTextToValue(text);
}

void parameterModel(const PelmoraFuzz::ValueHelpersCase& input)
{
    if (input.has_parameter_descriptor()) {
        Pelmora::ParameterDescriptorStorage descriptor;
        descriptor.setFromMessage(input.parameter_descriptor());
        describe(descriptor, input);
    }
    if (input.has_control_taper()) {
        // A taper that createFromMessage refuses comes back empty and is skipped.
        auto taper = Pelmora::ParameterControlTaper::createFromMessage(input.control_taper());
        if (taper) {
            NebuProtocolMessage::ControlTaper written;
            taper->writeToMessage(&written);
            float slope = 0;
            for (float position : input.control_position()) {
                const Variant value = taper->getValueForControlPosition(position, &slope);
                taper->getControlPositionForValue(value);
            }
        }
    }
    for (const auto& message : input.remapping()) {
        auto remapping = Pelmora::ParameterDescriptorRemapping::createFromMessage(message);
        if (!remapping)
            continue;
        NebuProtocolMessage::ParameterDescriptorRemapping written;
        remapping->writeToMessage(&written);
        Pelmora::ParameterDescriptorStorage source;
        // The source is built from parameter_descriptor even when the input lacks one, so
        // remappings also run against a descriptor made from the default message.
        source.setFromMessage(input.parameter_descriptor());
        describe(remapping->getTargetDescriptor(), input);
        for (const auto& value : input.descriptor_value()) {
            Variant variant;
            variant.setFromMessage(value);
            // Mapping and then unmapping goes through the same source descriptor, so both
            // directions see the same range.
            remapping->unmapValue(&source, remapping->mapValue(&source, variant));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PelmoraFuzz::ValueHelpersCase input;
    // Bytes that do not parse as a case are dropped without a finding.
    if (!input.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    sparseSet(input);
    uuids(input);
    variants(input);
    parameterModel(input);
    return 0;
}
