#include "SystemUpdateThread.h"

#include "EmbeddedResources.h"
#include "UpdatePackage.h"

#include "API/Client/AppClient.h"

#include <Poco/Path.h>

#include <algorithm>
#include <vector>

namespace Pelmora::Marivelle {
namespace {

// Not valid UTF-8, so never an answer: the instrument's text arrives in a
// checked string field, and a call whose answer fails the check fails.
const std::string noAnswerYet = "\xff";

} // namespace

SystemUpdateComponent::SystemUpdateThread::SystemUpdateThread(SystemUpdateComponent& panel)
    : juce::Thread(threadName)
    , owner(panel)
{
}

SystemUpdateComponent::SystemUpdateThread::~SystemUpdateThread()
{
    cancel();
    waitForThreadToExit(-1);
}

bool SystemUpdateComponent::SystemUpdateThread::startUpdate()
{
    // A cancelled run that has not ended keeps its cancel flag: clearing it
    // would let that run go on.
    if (isThreadRunning())
        return false;
    cancelRequested = false;
    return startThread();
}

void SystemUpdateComponent::SystemUpdateThread::cancel()
{
    cancelRequested = true;
    // Also ends a wait for the message thread's lock or for an alert.
    signalThreadShouldExit();
}

void SystemUpdateComponent::SystemUpdateThread::run()
{
    juce::MemoryBlock replacement = owner.packageOverride();
    int size = 0;
    const void* block = replacement.getData();
    if (replacement.isEmpty())
        block = findEmbeddedResource(packageResourceIdentifier(PELMORA_APPLICATION_VERSION).c_str(), size);
    else
        size = static_cast<int>(replacement.getSize());
    // A missing block reads as an archive without entries.
    UpdatePackage package(block != nullptr ? block : "", static_cast<std::size_t>(size));
    runUpdate(package);
}

void SystemUpdateComponent::SystemUpdateThread::runUpdate(UpdatePackage& package)
{
    AppClient* client = AppClient::instance;
    session = client != nullptr ? client->getSessionToken() : std::weak_ptr<const void>();
    if (package.getNumEntries() < 2) {
        fail(unreadablePackageText);
        return;
    }
    juce::String version;
    int estimate = 0;
    const std::uint64_t total = package.validatePackage(version, estimate, *this);
    if (stopping())
        return;
    if (total == 0) {
        fail(invalidPackageText);
        return;
    }
    if (!owner.setNewVersionText("New version: " + version))
        return;
    owner.setTimeEstimate(estimate);
    beginProgress(total);
    if (owner.getState() != Transferring)
        owner.requestFromUpdateThread(Transferring);

    RemoteFileSystem* files = client != nullptr ? client->getFileSystem() : nullptr;
    if (files == nullptr || !clearUpdateFolder(*files)) {
        failCall(transferFailedText);
        return;
    }
    for (const UpdatePackage::File& file : package.files()) {
        if (stopping())
            return;
        const std::string remotePath =
            std::string(RemoteFileSystem::updateFolder) + "/" + file.baseName.toStdString();
        std::unique_ptr<juce::InputStream> in = package.openEntry(file);
        if (in == nullptr) {
            fail(transferFailedText);
            return;
        }
        if (!uploadEntry(*files, *in, file.size, remotePath)) {
            failCall(transferFailedText);
            return;
        }
    }
    // From here on the instrument may install whatever the answer says, so
    // the run always ends on the install screen.
    if (stopping() || !owner.commitToInstall())
        return;

    std::string resultText = noAnswerYet;
    if (!files->startSystemUpdate(resultText)) {
        // The panel decides by the version the instrument reports later, so
        // the install screen follows the alert.
        fail(resultText == noAnswerYet ? juce::String(startUnansweredText) : juce::String::fromUTF8(resultText.c_str()));
    }
    if (stopping())
        return;
    owner.requestFromUpdateThread(Installing);
}

void SystemUpdateComponent::SystemUpdateThread::fail(const juce::String& text)
{
    if (!stopping())
        owner.showUpdateFailure(text);
}

void SystemUpdateComponent::SystemUpdateThread::failCall(const juce::String& text)
{
    if (session.expired()) {
        // The window cancels on hearing of the end; until then no request
        // of this run may land.
        cancelRequested = true;
        return;
    }
    fail(text);
}

bool SystemUpdateComponent::SystemUpdateThread::clearUpdateFolder(RemoteFileSystem& files)
{
    const Poco::Path folder(RemoteFileSystem::updateFolder, Poco::Path::PATH_UNIX);
    if (files.deleteFile(folder, true))
        return true;
    std::vector<FileSystemBase::FileEntry> leftovers;
    return !files.getFileList(folder, leftovers, false) || leftovers.empty();
}

bool SystemUpdateComponent::SystemUpdateThread::uploadEntry(RemoteFileSystem& files, juce::InputStream& in,
                                                            std::int64_t size, const std::string& remotePath)
{
    if (size < 0)
        return false;
    const Poco::Path path(remotePath, Poco::Path::PATH_UNIX);
    // Read straight into the string that the request copies, one block reused.
    std::string block;
    block.reserve(UpdatePackage::blockSize);
    std::uint64_t offset = 0;
    std::int64_t remaining = size;
    while (remaining > 0) {
        if (stopping())
            return true;
        const int n = static_cast<int>(std::min<std::int64_t>(remaining, UpdatePackage::blockSize));
        block.resize(static_cast<std::size_t>(n));
        if (UpdatePackage::readFully(in, block.data(), n) != n)
            return false;
        if (!files.writeFile(path, offset, block))
            return false;
        offset += static_cast<std::uint64_t>(n);
        remaining -= n;
        addProgress(n);
    }
    return true;
}

void SystemUpdateComponent::SystemUpdateThread::beginProgress(std::uint64_t total)
{
    totalBytes = total;
    bytesDone = 0;
    owner.getProgressBar().setProgress(0.0);
}

void SystemUpdateComponent::SystemUpdateThread::addProgress(std::int64_t bytes)
{
    bytesDone += static_cast<std::uint64_t>(bytes);
    if (totalBytes != 0)
        owner.getProgressBar().setProgress(static_cast<double>(bytesDone) / static_cast<double>(totalBytes));
}

} // namespace Pelmora::Marivelle
