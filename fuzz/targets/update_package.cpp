// The updater's package: any bytes read as the zip archive, its manifest and
// the check of every file it lists.
#include "FuzzTarget.h"

#include "UpdatePackage.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace {

// Counts what the check reports; the pauses between blocks stay, so inputs
// that make long checks are slow ones.
class Progress : public Pelmora::RemoteFileSystem::ProgressListener {
public:
    void setTotalSize(std::uint64_t size) override { total = size; }
    void addProgress(std::int64_t bytes) override { done += static_cast<std::uint64_t>(bytes); }
    bool shouldStop() override { return false; }

    std::uint64_t total = 0;
    std::uint64_t done = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Pelmora::Marivelle::UpdatePackage package(data, size);
    package.getNumEntries();
    package.hasSafeNames();
    for (const auto& file : package.files()) {
        // Every entry read as the transfer reads it: its stated size, here up
        // to a limit that keeps the target fast.
        std::unique_ptr<juce::InputStream> in = package.openEntry(file);
        if (in == nullptr)
            continue;
        char buffer[16384];
        Pelmora::Marivelle::UpdatePackage::readFully(*in, buffer,
                                                     static_cast<int>(std::clamp<std::int64_t>(file.size, 0, sizeof buffer)));
    }

    Progress progress;
    juce::String version;
    int timeEstimate = 0;
    const std::uint64_t total = package.validatePackage(version, timeEstimate, progress);
    if (total != 0 && (progress.total != total || progress.done != total || version.isEmpty() || timeEstimate <= 0
                       || timeEstimate > Pelmora::Marivelle::UpdatePackage::longestTimeEstimateMinutes))
        __builtin_trap();
    return 0;
}
