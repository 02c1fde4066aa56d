// Writes the seed corpus of every fuzz target: valid inputs of each kind,
// made from the message classes and the package builder of the tests.
//   make_fuzz_seeds <corpus root>   (fuzz/corpus; existing seeds are replaced)
// Inputs that once found a fault are named finding-* and are never touched.
#include "FuzzInputs.pb.h"
#include "PackageBuilder.h"
#include "SeedMessages.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Corpus root, set once by main before any seed writer runs; every seed path is built beneath it.
std::filesystem::path root;

// Each seed is written to root/target/seed-<name>, creating the folder on demand and truncating
// any earlier file of that name, so a rerun replaces seeds while files without the seed- prefix
// are left alone.
void writeSeed(const std::string& target, const std::string& name, const std::string& bytes)
{
    const auto folder = root / target;
    std::filesystem::create_directories(folder);
    // Binary mode writes every byte of the string unchanged, including zero bytes and CR LF pairs.
    std::ofstream(folder / ("seed-" + name), std::ios::binary | std::ios::trunc) << bytes;
}

// Serialises the message to protobuf wire bytes and stores them like any other seed.
void writeSeed(const std::string& target, const std::string& name, const google::protobuf::Message& message)
{
    writeSeed(target, name, message.SerializeAsString());
}

// Copies exactly getSize() bytes, so zero bytes inside the zip data do not cut the string short.
std::string toString(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Covers CR LF and LF line endings, one and two listed files (one of them for empty content), and
// a manifest whose digest is a fixed string instead of a computed one.
void installInfoSeeds()
{
    const std::string rootfsDigest = UpdateTest::md5Hex("rootfs");
    writeSeed("install_info", "valid", "VERSION 1.0.3\r\nTIME_EST 12\r\nrootfs.tgz " + rootfsDigest + "\r\n");
    writeSeed("install_info", "lf-two-files", "VERSION 1.0.3\nTIME_EST 3 minutes\nrootfs.tgz " + rootfsDigest
                                                  + "\nempty " + UpdateTest::md5Hex("") + "\n");
    writeSeed("install_info", "wrong-digest", "VERSION 2\nTIME_EST 1\nrootfs.tgz " + std::string(32, '0') + "\n");
}

void updatePackageSeeds()
{
    using UpdateTest::PackageEntry;
    // Payloads, one of them empty, are listed first so manifestLines can describe them;
    // install.info is then placed ahead of them in the archive.
    const std::vector<PackageEntry> files = {
        {"1.0.3/rootfs.tgz", UpdateTest::fileBytes("rootfs", 300)},
        {"1.0.3/keyscanner.bin", UpdateTest::fileBytes("keys", 40)},
        {"1.0.3/panel0.bin", ""},
    };
    std::vector<PackageEntry> entries = {
        {"1.0.3/install.info", "VERSION 1.0.3\r\nTIME_EST 12\r\n" + UpdateTest::manifestLines(files)},
    };
    entries.insert(entries.end(), files.begin(), files.end());
    writeSeed("update_package", "valid", toString(UpdateTest::makeZip(entries)));

    // The same archive with a leading directory entry "1.0.3/" before the manifest.
    std::vector<PackageEntry> withFolder = {{"1.0.3/", ""}};
    withFolder.insert(withFolder.end(), entries.begin(), entries.end());
    writeSeed("update_package", "folder-entry", toString(UpdateTest::makeZip(withFolder)));
    // Asks withStatedSize to give rootfs.tgz a stated size of 100000 in an otherwise identical
    // archive.
    writeSeed("update_package", "short-entry",
              toString(UpdateTest::withStatedSize(UpdateTest::makeZip(entries), "1.0.3/rootfs.tgz", 100000)));
}

void valueHelperSeeds()
{
    PelmoraFuzz::ValueHelpersCase input;
    // Probes fall between and outside the bounds: 2 sits between 1 and 4, 11 between 10 and 12, -3
    // between -5 and -2, and 0 between -2 and 1.
    for (long long bound : {1LL, 4LL, 10LL, 12LL, -5LL, -2LL})
        input.add_sparse_set(bound);
    for (long long probe : {0LL, 2LL, 11LL, -3LL})
        input.add_probe(probe);
    // The explicit length 16 is required because the literal holds zero bytes; without it the
    // string would end at the first one.
    input.set_uuid_bytes(std::string("Nebu\x01\x02\x00\x00\x08\x07\x00\x01\x10\x00\x00\x00", 16));
    input.set_uuid_file_name("5d2f0a3c-9b1e-4c8d-a7f6-0e1d2c3b4a59.nebu");
    input.mutable_value()->set_string_value("-12.5");
    *input.mutable_parameter_descriptor() = PelmoraFuzz::sampleDescriptor();
    // Four int values and one float value exercise both value kinds against the sample descriptor.
    for (int value : {-100, 0, 5, 99})
        input.add_descriptor_value()->set_int_value(value);
    input.add_descriptor_value()->set_float_value(0.25f);
    input.add_descriptor_text("12");
    input.add_descriptor_text("-3 dB");
    *input.mutable_control_taper() = PelmoraFuzz::sampleTaper();
    for (float position : {0.0f, 0.3f, 1.0f})
        input.add_control_position(position);
    *input.add_remapping() = PelmoraFuzz::sampleRemapping(false);
    *input.add_remapping() = PelmoraFuzz::sampleRemapping(true);
    writeSeed("value_helpers", "all-parts", input);

    // A second, sparse case sets only a file name and a value of sixteen 0x11 bytes, leaving every
    // other part unset.
    PelmoraFuzz::ValueHelpersCase folder;
    folder.set_uuid_file_name("1F-1234");
    folder.mutable_value()->set_uuid_value(std::string(16, '\x11'));
    writeSeed("value_helpers", "maker-folder", folder);
}

void dnssdSeeds()
{
    // Byte scripts (see targets/dnssd_callbacks.cpp): an instrument found,
    // resolved and removed around a registration reply, and the same with
    // errors and null names.
    const std::string add("\x00\x00\x00\x02\x01\x00\x00\x04\x04\x04", 10);
    const std::string resolve("\x03\x00\x00\x01\x04\xc3\x50\x01\x03\x61\x3d\x62", 12);
    const std::string registered("\x05\x00\x00\x01\x04", 5);
    const std::string remove("\x00\x00\x00\x00\x01\x00\x00\x04\x04\x04", 10);
    // Each script begins with one zero byte, and every literal passes its length so embedded zeros
    // are kept.
    writeSeed("dnssd_callbacks", "found-resolved-removed", std::string(1, '\0') + add + resolve + registered + remove);
    const std::string failing("\x00\x00\x00\x02\x00\x01\x00\x00\x00\x00\x04\x04"
                              "\x03\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00"
                              "\x06\x05\x00\x00\x00\x03\x00",
                              31);
    writeSeed("dnssd_callbacks", "errors-and-nulls", std::string(1, '\0') + failing);
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument is accepted; anything else prints usage and exits with 2.
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds <corpus root>\n";
        return 2;
    }
    // Must be set before the writers below, since writeSeed reads it.
    root = argv[1];
    installInfoSeeds();
    updatePackageSeeds();
    valueHelperSeeds();
    dnssdSeeds();
    PelmoraFuzz::writeMessageSeeds(root);
    return 0;
}
