// Answers of the instrument as the proxies read them: the instrument
// answers each call of one proxy operation with a message of the input
// (file lists, undo status, descriptor digests, collections, object
// digests), through the stubs' synchronous path of a running session.
#include "FuzzTarget.h"

#include "API/Client/Object.h"
#include "API/Client/PatchStepSequenceLaneStatus.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/RemoteUndoManager.h"
#include "FuzzInputs.pb.h"
#include "FuzzSession.h"
#include "Payloads.h"
#include "ScratchFolder.h"
#include "simulator/Instrument.h"

#include <google/protobuf/descriptor.h>

#include <fstream>
#include <mutex>
#include <set>

PELMORA_FUZZ_MUTATE_AS(PelmoraFuzz::ProxyCallSequence)

namespace {

using Pelmora::Variant;

// An operation number chooses the operation (the remainder) and, where an
// operation can ask a proxy several things, which one (the quotient), so
// that an input makes a round trip or a few, not dozens.
constexpr std::uint32_t kOperations = 12;

// The services whose every method answers from the input; the session's own
// service stays the simulator's.
const char* const kAnsweredServices[] = {
    "FileSystemService", "UndoService", "ParameterDescriptorService", "SoundLibraryService", "ObjectService",
};

class Answers {
public:
    void install(Pelmora::Simulator::Instrument& instrument)
    {
        const auto* pool = google::protobuf::DescriptorPool::generated_pool();
        for (const char* name : kAnsweredServices) {
            const auto* service = pool->FindServiceByName(std::string("NebuProtocolMessage.") + name);
            if (service == nullptr)
                continue;
            for (int i = 0; i < service->method_count(); ++i) {
                const std::string method = service->method(i)->full_name();
                instrument.registerMethod(name, service->method(i)->name(),
                                          [this, method](const Pelmora::Simulator::RequestRecord&) { return answer(method); });
            }
        }
    }

    // The call must outlive the answers, until clear().
    void set(const PelmoraFuzz::ProxyCall& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = &call;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = nullptr;
    }

private:
    // The input's first answer for the method. A method the input does not
    // answer gets an empty response: every field at its default, RESULT_OK
    // included.
    Pelmora::Simulator::Reply answer(const std::string& method)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != nullptr) {
            for (const auto& answer : current->answer()) {
                if (answer.method() != method)
                    continue;
                if (answer.application_error() != 0)
                    return Pelmora::Simulator::Reply::applicationError(answer.application_error(), "fuzz");
                return Pelmora::Simulator::Reply::responseBytes(answer.response());
            }
        }
        return Pelmora::Simulator::Reply::responseBytes(std::string());
    }

    std::mutex mutex;
    const PelmoraFuzz::ProxyCall* current = nullptr; // guarded by mutex
};

struct LocalFolder {
    LocalFolder() { std::ofstream(Poco::Path(path, "rootfs.tgz").toString(), std::ios::binary) << "rootfs"; }
    PelmoraFuzz::ScratchFolder folder{"-upload"};
    const Poco::Path& path = folder.path;
};

std::size_t sink = 0;

void countEntries(const std::vector<Pelmora::FileSystemBase::FileEntry>& entries)
{
    for (const auto& entry : entries) {
        sink += entry.name.size() + entry.isFolder;
        countEntries(entry.children);
    }
}

// What the digest holds, read without a call, then one question that the
// instrument answers.
void askDescriptor(Pelmora::ParameterDescriptor& descriptor, const PelmoraFuzz::ProxyCall& call,
                   std::uint32_t question)
{
    sink += descriptor.getUnitText().size() + descriptor.getMinimum() + descriptor.getMaximum()
            + static_cast<std::size_t>(descriptor.getMaxTextLength());
    for (int i = -1; i <= descriptor.getNumValueGroups(); ++i)
        sink += std::string(descriptor.getValueGroupName(i)).size();
    if (const std::int32_t* types = descriptor.getAssociatedDatabaseTypes())
        for (int i = 0; i < 64 && types[i] != 0; ++i)
            sink += types[i];

    const Variant value(static_cast<std::int32_t>(call.argument()));
    switch (question % 8) {
    case 0:
        sink += descriptor.convertValueToText(value).size();
        break;
    case 1:
        sink += descriptor.convertTextToValue(call.text()).toInt();
        break;
    case 2:
        sink += descriptor.isValidValue(value) + static_cast<std::size_t>(descriptor.getValueGroup(value));
        break;
    case 3:
        descriptor.convertValueFromStorage(descriptor.convertValueToStorage(value));
        break;
    case 4:
        descriptor.getValueForRelativeSteps(value, 1, true);
        break;
    case 5:
        descriptor.getModulationSourceObject(static_cast<std::int32_t>(call.argument() & 7));
        break;
    case 6:
        descriptor.getAssociatedRootObject();
        break;
    case 7:
        descriptor.isAssociatedLeafObject(nullptr);
        break;
    }
}

// What the object's digest holds, read without a call, then one of the
// proxies it leads to, each a call or a few: its first children, its undo
// manager or its value descriptor.
void readObject(Pelmora::Object& object, std::uint32_t follow)
{
    sink += object.getName().size() + object.getFullPath().size() + object.getNumChildren();
    sink += object.getValue().toString().size() + object.getDatabaseTypes().size();
    switch (follow % 3) {
    case 0:
        for (int i = 0; i < object.getNumChildren() && i < 4; ++i)
            if (auto child = object.getChild(i))
                sink += child->getName().size();
        break;
    case 1:
        if (auto manager = object.getUndoManager())
            sink += manager->canUndo();
        break;
    case 2:
        sink += object.getValueDescriptor()->getMaximum();
        break;
    }
}

// One object operation that reads an answer beyond its result (lane
// status, new children, database rows, buffers, defaults), then what the
// object holds.
void askObject(Pelmora::Object& object, const PelmoraFuzz::ProxyCall& call, std::uint32_t question)
{
    switch (question % 8) {
    case 0: {
        Pelmora::PatchStepSequenceLaneStatus status;
        if (object.getPatchStepSequenceLaneStatus(status, 0))
            for (const auto& lane : status.lanes)
                sink += static_cast<std::size_t>(lane.numSteps) + static_cast<std::size_t>(lane.currentStep);
        break;
    }
    case 1: {
        const int start = static_cast<int>(call.argument() % 8);
        sink += object.createChildObject(start, 1 + static_cast<int>(call.argument() & 3), 0);
        break;
    }
    case 2:
        sink += object.hasDynamicChildren() + object.canCreateType(call.text());
        break;
    case 3:
        sink += object.writeToDatabase(call.argument(), nullptr);
        break;
    case 4:
        object.copyFromDatabase(call.argument(), 0);
        break;
    case 5:
        object.readFromBufferUndoable(call.text());
        break;
    case 6:
        object.recallDefaultSettingsUndoable();
        break;
    case 7:
        if (auto referenced = object.resolveReference())
            sink += referenced->getName().size();
        break;
    }
    readObject(object, question / 8);
}

// One sound-library operation whose answer carries more than a result:
// UUIDs, counts, row-id sets, records, tables.
void askSoundLibrary(Pelmora::SoundLibraryBase& library, const PelmoraFuzz::ProxyCall& call)
{
    using Library = Pelmora::SoundLibraryBase;
    const auto argument = static_cast<std::uint64_t>(call.argument());
    Library::RowIdSet rows;
    switch (argument % 8) {
    case 0: {
        Library::ImportResult result;
        library.importFromBuffer(call.text(), Library::ImportOptions(), result);
        sink += result.skippedFiles.size();
        for (const auto& record : result.importedRecords)
            sink += record.files.size() + record.fileDifferences.size() + record.uuid.version() + record.name.size();
        break;
    }
    case 1:
        library.getIdsMatchingDataTypes({}, rows);
        sink += static_cast<std::size_t>(rows.size());
        break;
    case 2: {
        Library::ColumnSet columns;
        Library::Record record;
        library.getExampleRecord(rows, columns, record);
        sink += columns.size();
        break;
    }
    case 3:
        library.performSoundConversionTasks(rows, true);
        sink += static_cast<std::size_t>(rows.size());
        break;
    case 4: {
        Library::MultiSampleList multiSamples;
        library.getCollectionMultiSampleList(multiSamples, {call.text()});
        Library::RemapTable table;
        std::string log;
        library.getMultiSampleRemapTable({}, {call.text()}, table, log);
        sink += multiSamples.size() + table.size() + log.size();
        break;
    }
    case 5: {
        std::vector<long long> rowIds;
        library.getRowIdsForUuids({Poco::UUID::null(), Poco::UUID::dns()}, rowIds);
        Library::DuplicateResult duplicated;
        library.duplicateSound({call.argument()}, Library::DuplicateOptions(), duplicated);
        sink += rowIds.size() + duplicated.resultUuids.size() + duplicated.failedIds.size();
        break;
    }
    case 6: {
        std::string exported;
        library.exportToBuffer(call.argument(), exported);
        sink += exported.size() + library.getTotalWaveMotionDataSize();
        break;
    }
    case 7: {
        std::set<std::string> values;
        library.getUniqueStringValues(static_cast<Library::Column>(argument >> 3 & 7), values,
                                      static_cast<Library::DataType>(argument >> 6 & 7));
        std::vector<std::string> names;
        library.getCollectionNames({}, names);
        sink += values.size() + names.size();
        break;
    }
    }
}

void runOperation(Pelmora::Client& client, const PelmoraFuzz::ProxyCall& call)
{
    Pelmora::RemoteFileSystem* fileSystem = client.getFileSystem();
    const std::uint32_t question = call.operation() / kOperations;
    switch (call.operation() % kOperations) {
    case 0: {
        std::vector<Pelmora::FileSystemBase::FileEntry> entries;
        fileSystem->getFileList(Poco::Path(Pelmora::RemoteFileSystem::updateFolder), entries, call.argument() & 1);
        countEntries(entries);
        break;
    }
    case 1: {
        static LocalFolder folder;
        fileSystem->uploadFolder(folder.path, nullptr);
        break;
    }
    case 2: {
        std::string text;
        sink += fileSystem->getExternalRootPath().depth();
        fileSystem->getCalibrationData(text);
        fileSystem->startSystemUpdate(text);
        sink += text.size();
        break;
    }
    case 3: {
        auto manager = Pelmora::RemoteUndoManager::getOrCreate(&client, call.argument());
        sink += manager->canUndo() + manager->canRedo() + manager->getUndoDescription().size();
        manager->undo();
        manager->redo();
        break;
    }
    case 4: {
        auto descriptor = Pelmora::RemoteParameterDescriptor::getOrCreate(&client, call.argument());
        askDescriptor(*descriptor, call, question);
        break;
    }
    case 5: {
        std::vector<Pelmora::RemoteParameterDescriptor::Pointer> descriptors;
        // Ids next to the argument, wrapping at the end of the range.
        const auto first = static_cast<std::uint64_t>(call.argument());
        Pelmora::RemoteParameterDescriptor::fetchDescriptors(
            &client, {call.argument(), static_cast<std::int64_t>(first + 1), static_cast<std::int64_t>(first + 2)},
            descriptors);
        for (const auto& descriptor : descriptors)
            askDescriptor(*descriptor, call, question);
        break;
    }
    case 6: {
        Pelmora::RemoteSoundLibrary library(&client);
        for (const auto& [uuid, entry] : library.getCollections())
            sink += entry.name.size() + entry.vendorName.size() + entry.storageSizeBytes + uuid.version();
        break;
    }
    case 7:
        if (auto object = client.getObjectByPath(call.text()))
            readObject(*object, question);
        break;
    case 8:
        if (auto object = client.getObjectByID(Pelmora::ObjectId(call.argument())))
            readObject(*object, question);
        break;
    case 9: {
        std::vector<boost::intrusive_ptr<Pelmora::Object>> objects;
        if (question % 2 == 0)
            client.getObjectsByPath({call.text(), "|", call.text() + "|Volume"}, objects);
        else
            client.collectModulationTargets(Pelmora::ObjectId(call.argument()), objects);
        for (std::size_t i = 0; i < objects.size() && i < 4; ++i)
            if (objects[i])
                readObject(*objects[i], question / 2);
        break;
    }
    case 10:
        if (auto object = client.getObjectByPath(call.text().empty() ? "|marivelle|Program" : call.text()))
            askObject(*object, call, question);
        break;
    case 11:
        if (auto* library = client.getSoundLibrary())
            askSoundLibrary(*library, call);
        break;
    }
}

Answers& answers()
{
    static Answers instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Payloads of an answer are mutated as the response of its method.
    PelmoraFuzz::registerAnswerPayloads();
    answers().install(PelmoraFuzz::FuzzSession::get().instrument());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PelmoraFuzz::ProxyCallSequence input;
    if (!input.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    auto& session = PelmoraFuzz::FuzzSession::get();
    // The simulated instrument runs in this process: a session it refuses
    // is a fault.
    if (!session.ensureSession())
        __builtin_trap();
    // One operation an input, the first: each starts from the session's
    // state anyway, and more would only make the input slower.
    if (input.call_size() > 0) {
        answers().set(input.call(0));
        runOperation(session.client(), input.call(0));
        answers().clear();
    }
    // What the instrument recorded is of no use here, and kept it would grow
    // with every input.
    session.instrument().clearRequests();
    return 0;
}

extern "C" void PelmoraFuzzTearDown()
{
    PelmoraFuzz::FuzzSession::tearDown();
}
