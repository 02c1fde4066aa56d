// The simulated undo service against a raw peer: every method's answer, the
// status it publishes, and the value changes its histories record and put
// back.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/SimulatedParameterDescriptorService.h"
#include "simulator/SimulatedUndoService.h"
#include "simulator/Values.h"

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pelmora::Simulator;
using namespace NebuProtocolMessage;
using google::protobuf::util::MessageDifferencer;

// kManager is the program's undo manager, which the default objects under the program report to;
// kUnknownManager is an id that no undo manager has.
constexpr std::int64_t kManager = DefaultObjects::kProgramUndoManagerId;
constexpr std::int64_t kUnknownManager = 4242;
constexpr const char* kUndo = SimulatedUndoService::kServiceName;
constexpr const char* kObjects = SimulatedObjectService::kServiceName;

// The can flags follow the descriptions: an empty description means there is nothing to undo or
// redo.
UndoStatus statusWith(const std::string& undo, const std::string& redo, bool dirty)
{
    UndoStatus status;
    status.set_can_undo(!undo.empty());
    status.set_undo_description(undo);
    status.set_can_redo(!redo.empty());
    status.set_redo_description(redo);
    status.set_is_dirty(dirty);
    return status;
}

// For the undo requests whose only field is the manager id.
template <class Request>
std::string request(std::int64_t id)
{
    Request message;
    message.set_undo_manager_id(id);
    return message.SerializeAsString();
}

std::string begin(std::int64_t id, const std::string& action)
{
    BeginNewTransactionRequest message;
    message.set_undo_manager_id(id);
    message.set_action_name(action);
    return message.SerializeAsString();
}

std::string undo(std::int64_t id, bool currentTransactionOnly)
{
    UndoRequest message;
    message.set_undo_manager_id(id);
    message.set_current_transaction_only(currentTransactionOnly);
    return message.SerializeAsString();
}

std::string setValue(std::int64_t id, const Value& value)
{
    SetValueRequest message;
    message.mutable_object_path()->set_id(id);
    *message.mutable_value() = value;
    return message.SerializeAsString();
}

// Addresses the object by its path rather than by id.
std::string recallDefaults(const std::string& path, bool undoable)
{
    RecallDefaultSettingsRequest message;
    message.mutable_object_path()->set_path(path);
    message.set_should_be_undoable(undoable);
    return message.SerializeAsString();
}

// Always dirty, since each status published in the value stories below follows a recorded change.
ServerPublishMessage statusPublished(std::int64_t id, const std::string& undo, const std::string& redo)
{
    return Publications::undoStatusChanged(id, statusWith(undo, redo, true));
}

ServerPublishMessage valuePublished(std::int64_t id, std::int32_t value, const std::string& text)
{
    return Publications::objectValueChanged(id, Values::int32(value), text);
}

class UndoServiceTest : public Testing::InstrumentTest {
protected:
    // One request of a story, what it must be answered and what it must
    // publish, in this order and nothing else.
    struct Step {
        const char* what;
        const char* service;
        const char* method;
        std::string request;
        int result;
        std::vector<ServerPublishMessage> published;
    };

    // Plays each step against the shared instrument: the reply's result, then exactly the listed
    // publications in their order, then nothing more. A step list is a story, so each step depends
    // on the state the previous ones left.
    void play(const std::vector<Step>& steps)
    {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            auto reply = peer->exchange(step.service, step.method, step.request);
            ASSERT_TRUE(reply);
            EXPECT_EQ(Testing::resultOf(reply->payload), step.result);
            for (const auto& expected : step.published) {
                auto message = peer->nextMessage();
                EXPECT_TRUE(MessageDifferencer::Equals(message, expected))
                    << "published " << message.ShortDebugString() << "\nexpected " << expected.ShortDebugString();
            }
            EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
        }
    }

    // Expects the object to exist and to hold an integer value.
    std::int32_t valueOf(std::int64_t id) { return service<SimulatedObjectService>().object(id)->value->int_value(); }
};

// The steps run through one history in order; each successful step publishes the whole new status,
// and each failing step publishes nothing.
TEST_F(UndoServiceTest, EveryMethodAnswersAndPublishesTheHistoryItChanged)
{
    struct Step {
        const char* what;
        const char* method;
        std::string request;
        int result;
        // The status published under the undo-manager id; none: nothing published.
        std::optional<UndoStatus> published;
    } steps[] = {
        {"first transaction", "BeginNewTransaction", begin(kManager, "Edit A"), RESULT_OK, statusWith("Edit A", "", true)},
        {"second transaction", "BeginNewTransaction", begin(kManager, "Edit B"), RESULT_OK, statusWith("Edit B", "", true)},
        {"undo current only, while it is open", "Undo", undo(kManager, true), RESULT_OK,
         statusWith("Edit A", "Edit B", true)},
        {"undo current only of a closed transaction", "Undo", undo(kManager, true), RESULT_GENERIC_FAILURE,
         std::nullopt},
        {"undo", "Undo", undo(kManager, false), RESULT_OK, statusWith("", "Edit A", true)},
        {"redo", "Redo", request<RedoRequest>(kManager), RESULT_OK, statusWith("Edit A", "Edit B", true)},
        {"clear future", "ClearFutureTransactions", request<ClearFutureTransactionsRequest>(kManager), RESULT_OK,
         statusWith("Edit A", "", true)},
        {"clear history, clean again", "ClearUndoHistory", request<ClearUndoHistoryRequest>(kManager), RESULT_OK,
         statusWith("", "", false)},
        {"undo with nothing to undo", "Undo", undo(kManager, false), RESULT_GENERIC_FAILURE, std::nullopt},
        {"redo with nothing to redo", "Redo", request<RedoRequest>(kManager), RESULT_GENERIC_FAILURE, std::nullopt},
        {"unknown id: status", "GetStatus", request<GetStatusRequest>(kUnknownManager), RESULT_NO_OBJECT, std::nullopt},
        {"unknown id: begin", "BeginNewTransaction", begin(kUnknownManager, "x"), RESULT_NO_OBJECT, std::nullopt},
        {"unknown id: undo", "Undo", undo(kUnknownManager, false), RESULT_NO_OBJECT, std::nullopt},
        {"unknown id: redo", "Redo", request<RedoRequest>(kUnknownManager), RESULT_NO_OBJECT, std::nullopt},
        {"unknown id: clear future", "ClearFutureTransactions", request<ClearFutureTransactionsRequest>(kUnknownManager),
         RESULT_NO_OBJECT, std::nullopt},
        {"unknown id: clear history", "ClearUndoHistory", request<ClearUndoHistoryRequest>(kUnknownManager),
         RESULT_NO_OBJECT, std::nullopt},
    };

    // The trace: A and B begun; undoing only the open B leaves A to undo and B to redo; B is then
    // closed, so a second current-only undo fails; undoing A leaves only A to redo; redo brings
    // back A with B to redo; clearing the future drops B; clearing history also makes the status
    // clean.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        auto reply = peer->exchange(SimulatedUndoService::kServiceName, step.method, step.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Testing::resultOf(reply->payload), step.result);
        if (!step.published) {
            EXPECT_TRUE(peer->nothingPublishedBefore(instrument));
            continue;
        }
        auto message = peer->nextMessage();
        EXPECT_EQ(message.object_id(), kManager);
        ASSERT_EQ(message.server_message_type_case(), ServerPublishMessage::kUndoStatusChanged);
        EXPECT_TRUE(MessageDifferencer::Equals(message.undo_status_changed().status(), *step.published))
            << message.undo_status_changed().status().ShortDebugString();
    }
}

TEST_F(UndoServiceTest, GetStatusAnswersTheHistoryATestSet)
{
    auto& undoService = service<SimulatedUndoService>();
    // Undo list {Load, Edit}, redo list {Rename}, not dirty; setting a history publishes it at
    // once.
    undoService.setHistory(kManager, {{"Load", "Edit"}, {"Rename"}, false});
    auto published = peer->nextMessage();
    EXPECT_EQ(published.object_id(), kManager);
    // The status names the last undo entry, Edit, and the redo entry, Rename.
    EXPECT_TRUE(MessageDifferencer::Equals(published.undo_status_changed().status(), statusWith("Edit", "Rename", false)));

    GetStatusRequest request;
    request.set_undo_manager_id(kManager);
    auto response = peer->call<GetStatusResponse>(SimulatedUndoService::kServiceName, "GetStatus", request);
    EXPECT_EQ(response.result(), RESULT_OK);
    EXPECT_TRUE(MessageDifferencer::Equals(response.status(), statusWith("Edit", "Rename", false)));
}

// Each change is a transaction of its own; Undo puts the value back with its
// publication before the status, Redo does the change again.
TEST_F(UndoServiceTest, ValueChangesAreRecordedAndUndoAndRedoPutTheValuesBack)
{
    // Two steps down from the 64 set first gives 62.
    SetValueByRelativeStepsRequest steps;
    steps.mutable_object_path()->set_id(DefaultObjects::kLayer1VolumeId);
    steps.set_step(-2);
    const std::int64_t volume = DefaultObjects::kLayer1VolumeId;
    // Each change outside a begun transaction becomes one transaction named after the changed
    // object, Change Volume. Undoing twice goes 62 to 64 to 100, the starting value, and redo goes
    // back to 64.
    play({
        {"a value set", kObjects, "SetValue", setValue(volume, Values::int32(64)), RESULT_OK,
         {valuePublished(volume, 64, "64"), statusPublished(kManager, "Change Volume", "")}},
        {"a value moved by steps", kObjects, "SetValueByRelativeSteps", steps.SerializeAsString(), RESULT_OK,
         {valuePublished(volume, 62, "62"), statusPublished(kManager, "Change Volume", "")}},
        {"undo of the steps", kUndo, "Undo", undo(kManager, false), RESULT_OK,
         {valuePublished(volume, 64, "64"), statusPublished(kManager, "Change Volume", "Change Volume")}},
        {"undo of the value set", kUndo, "Undo", undo(kManager, false), RESULT_OK,
         {valuePublished(volume, 100, "100"), statusPublished(kManager, "", "Change Volume")}},
        {"redo of the value set", kUndo, "Redo", request<RedoRequest>(kManager), RESULT_OK,
         {valuePublished(volume, 64, "64"), statusPublished(kManager, "Change Volume", "Change Volume")}},
    });
    EXPECT_EQ(valueOf(volume), 64);
    // One Change Volume remains to undo; the other waits on the redo side.
    EXPECT_EQ(service<SimulatedUndoService>().history(kManager).undo, (std::vector<std::string>{"Change Volume"}));
}

// Changes join the transaction begun until it is closed; it goes back and
// forth as a whole, and a new change drops what Redo could do.
TEST_F(UndoServiceTest, ATransactionTakesTheChangesMadeWhileItIsOpen)
{
    const std::int64_t volume = DefaultObjects::kLayer1VolumeId;
    const std::int64_t voiceMode = DefaultObjects::kLayer1VoiceModeId;
    // Both changes join Layer edit while it is open. Undo puts them back last first (voice mode 2
    // to 0, then volume 10 to 100), and redo repeats them first first. The redo closes the
    // transaction, so setting volume 20 becomes a transaction of its own.
    play({
        {"transaction begun", kUndo, "BeginNewTransaction", begin(kManager, "Layer edit"), RESULT_OK,
         {statusPublished(kManager, "Layer edit", "")}},
        {"first change", kObjects, "SetValue", setValue(volume, Values::int32(10)), RESULT_OK,
         {valuePublished(volume, 10, "10"), statusPublished(kManager, "Layer edit", "")}},
        {"second change", kObjects, "SetValue", setValue(voiceMode, Values::int32(2)), RESULT_OK,
         {valuePublished(voiceMode, 2, "Legato"), statusPublished(kManager, "Layer edit", "")}},
        {"the open transaction undone, the last change first", kUndo, "Undo", undo(kManager, true), RESULT_OK,
         {valuePublished(voiceMode, 0, "Poly"), valuePublished(volume, 100, "100"),
          statusPublished(kManager, "", "Layer edit")}},
        {"redone, the first change first", kUndo, "Redo", request<RedoRequest>(kManager), RESULT_OK,
         {valuePublished(volume, 10, "10"), valuePublished(voiceMode, 2, "Legato"),
          statusPublished(kManager, "Layer edit", "")}},
        {"closed by the redo: a change of its own", kObjects, "SetValue", setValue(volume, Values::int32(20)),
         RESULT_OK, {valuePublished(volume, 20, "20"), statusPublished(kManager, "Change Volume", "")}},
        {"a closed transaction is not the current one", kUndo, "Undo", undo(kManager, true), RESULT_GENERIC_FAILURE,
         {}},
        {"undone", kUndo, "Undo", undo(kManager, false), RESULT_OK,
         {valuePublished(volume, 10, "10"), statusPublished(kManager, "Layer edit", "Change Volume")}},
        {"a new change drops what redo could do", kObjects, "SetValue", setValue(voiceMode, Values::int32(1)),
         RESULT_OK, {valuePublished(voiceMode, 1, "Mono"), statusPublished(kManager, "Change Voice Mode", "")}},
    });
    // The last SetValue dropped the Change Volume that redo could have done, leaving these two
    // entries.
    EXPECT_EQ(service<SimulatedUndoService>().history(kManager).undo,
              (std::vector<std::string>{"Layer edit", "Change Voice Mode"}));
}

TEST_F(UndoServiceTest, OnlyUndoableChangesOfObjectsUnderAnUndoManagerAreRecorded)
{
    const std::int64_t volume = DefaultObjects::kLayer1VolumeId;
    const std::int64_t brightness = DefaultObjects::kBrightnessId;
    const std::int64_t systemManager = DefaultObjects::kSystemUndoManagerId;
    auto& descriptors = service<SimulatedParameterDescriptorService>();
    // A copy of the brightness descriptor is kept so it can be put back after the test has turned
    // off its allow_undo.
    const SimulatedDescriptor undoable = *descriptors.descriptor(DefaultObjects::kBrightnessDescriptorId);
    SimulatedDescriptor keptOutOfUndo = undoable;
    keptOutOfUndo.description.set_allow_undo(false);
    descriptors.setDescriptor(DefaultObjects::kBrightnessDescriptorId, keptOutOfUndo);
    // None of these changes is recorded: the steps object has no undo manager, setting a value the
    // object already has publishes it but records nothing, a text value is refused with no
    // publication, and brightness's descriptor now forbids undo.
    play({
        {"an object under no undo manager", kObjects, "SetValue",
         setValue(DefaultObjects::kStepsId, Values::int32(8)), RESULT_OK,
         {valuePublished(DefaultObjects::kStepsId, 8, "8")}},
        {"the value it has", kObjects, "SetValue", setValue(volume, Values::int32(100)), RESULT_OK,
         {valuePublished(volume, 100, "100")}},
        {"a refused change", kObjects, "SetValue", setValue(volume, Values::text("loud")), RESULT_WRONG_PARAMETER, {}},
        {"a descriptor that does not allow undo", kObjects, "SetValue", setValue(brightness, Values::int32(2)),
         RESULT_OK, {valuePublished(brightness, 2, "2")}},
    });
    // With the undoable descriptor back, the changes below are recorded in the system undo manager
    // that brightness belongs to.
    descriptors.setDescriptor(DefaultObjects::kBrightnessDescriptorId, undoable);
    // Recalling defaults without undo sets brightness to 7 and records nothing; recalling undoably
    // records one Recall Default Settings transaction, and undoing it puts brightness back to 2.
    play({
        {"defaults recalled without undo", kObjects, "RecallDefaultSettings",
         recallDefaults("|System Preferences", false), RESULT_OK, {valuePublished(brightness, 7, "7")}},
        {"a change recorded", kObjects, "SetValue", setValue(brightness, Values::int32(2)), RESULT_OK,
         {valuePublished(brightness, 2, "2"), statusPublished(systemManager, "Change Display Brightness", "")}},
        {"defaults recalled undoably", kObjects, "RecallDefaultSettings", recallDefaults("|System Preferences", true),
         RESULT_OK, {valuePublished(brightness, 7, "7"), statusPublished(systemManager, "Recall Default Settings", "")}},
        {"the recall undone", kUndo, "Undo", undo(systemManager, false), RESULT_OK,
         {valuePublished(brightness, 2, "2"),
          statusPublished(systemManager, "Change Display Brightness", "Recall Default Settings")}},
    });
}

// A transaction whose objects are gone since puts back what is left.
TEST_F(UndoServiceTest, UndoPassesOverObjectsThatAreGone)
{
    const std::int64_t firstVolume = DefaultObjects::kLayer1VolumeId;
    const std::int64_t secondVolume = DefaultObjects::kLayer2VolumeId;
    // Both volumes are changed inside one transaction, so one undo covers them both.
    play({
        {"transaction begun", kUndo, "BeginNewTransaction", begin(kManager, "Both volumes"), RESULT_OK,
         {statusPublished(kManager, "Both volumes", "")}},
        {"first volume", kObjects, "SetValue", setValue(firstVolume, Values::int32(1)), RESULT_OK,
         {valuePublished(firstVolume, 1, "1"), statusPublished(kManager, "Both volumes", "")}},
        {"second volume", kObjects, "SetValue", setValue(secondVolume, Values::int32(2)), RESULT_OK,
         {valuePublished(secondVolume, 2, "2"), statusPublished(kManager, "Both volumes", "")}},
    });
    // Deleting layer 2 takes its volume with it; the deletion's own publications are drained
    // without a check before the undo.
    service<SimulatedObjectService>().deleteObject(DefaultObjects::kLayer2Id);
    (void)peer->nothingPublishedBefore(instrument);
    // The undo puts back only the first volume, yet the transaction as a whole moves to the redo
    // side.
    play({
        {"undone", kUndo, "Undo", undo(kManager, false), RESULT_OK,
         {valuePublished(firstVolume, 100, "100"), statusPublished(kManager, "", "Both volumes")}},
    });
}

} // namespace
