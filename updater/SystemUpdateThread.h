#pragma once

#include "SystemUpdateComponent.h"

#include "API/Client/RemoteFileSystem.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Pelmora::Marivelle {

class UpdatePackage;

// The slow work of an update, away from the message thread: open the
// package, check it, empty the update folder on the instrument, write every
// file of the package into it block by block, and ask the instrument to
// start the install. It reports to its panel by state requests, the
// new-version text, the progress bar and failure alerts. A cancel or a
// request to exit ends it at the next block without a word; once the start
// request is sent only the panel's end stops it.
class SystemUpdateComponent::SystemUpdateThread : public juce::Thread,
                                                   private RemoteFileSystem::ProgressListener {
public:
    static constexpr const char* threadName = "SystemUpdate";
    static constexpr const char* unreadablePackageText = "Unable to read file";
    static constexpr const char* invalidPackageText = "Invalid updater files";
    static constexpr const char* transferFailedText = "File transfer failed";
    // The instrument sent no answer at all to the start request.
    static constexpr const char* startUnansweredText =
        "The instrument did not answer the request to start the update.";

    explicit SystemUpdateThread(SystemUpdateComponent& owner);
    ~SystemUpdateThread() override;

    void run() override;

    // Clears the cancel flag and starts a run; false when none could start.
    bool startUpdate();
    // Stops the run at its next block; safe from any thread.
    void cancel();
    bool isCancelled() const { return cancelRequested.load(); }

private:
    // Cancelled, or told to exit (the panel is going away).
    bool stopping() const { return cancelRequested.load() || threadShouldExit(); }
    void runUpdate(UpdatePackage& package);
    // Shows the failure unless the run is stopping; false when it ends the run.
    void fail(const juce::String& text);
    // A call to the instrument failed. When the session ended under it, the
    // failure is the disconnect, which cancels the update without a word,
    // whether or not the window has heard of the end yet.
    void failCall(const juce::String& text);
    // Empties the remote update folder. Writes never truncate: a folder that
    // still holds files after a failed delete would keep their stale tails.
    bool clearUpdateFolder(RemoteFileSystem& files);
    // Writes size bytes of the stream at offsets k * block. True when all
    // were written or a stop ended it early; a negative size is refused.
    bool uploadEntry(RemoteFileSystem& files, juce::InputStream& in, std::int64_t size, const std::string& remotePath);
    void beginProgress(std::uint64_t total);

    void setTotalSize(std::uint64_t totalBytes) override { beginProgress(totalBytes); }
    void addProgress(std::int64_t bytes) override;
    bool shouldStop() override { return stopping(); }

    SystemUpdateComponent& owner;
    std::atomic<bool> cancelRequested{false};
    // The session the run started in; expired once it has ended.
    std::weak_ptr<const void> session; // update thread only
    std::uint64_t totalBytes = 0; // update thread only
    std::uint64_t bytesDone = 0;  // update thread only
};

} // namespace Pelmora::Marivelle
