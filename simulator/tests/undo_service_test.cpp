// The simulated undo service against a raw peer: every method's answer and
// the status it publishes.
#include "SimulatorTesting.h"

#include "simulator/DefaultObjects.h"
#include "simulator/SimulatedUndoService.h"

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

constexpr std::int64_t kManager = DefaultObjects::kProgramUndoManagerId;
constexpr std::int64_t kUnknownManager = 4242;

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

class UndoServiceTest : public Testing::InstrumentTest {};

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
        {"undo", "Undo", undo(kManager, false), RESULT_OK, statusWith("Edit A", "Edit B", true)},
        {"redo", "Redo", request<RedoRequest>(kManager), RESULT_OK, statusWith("Edit B", "", true)},
        {"undo current only", "Undo", undo(kManager, true), RESULT_OK, statusWith("Edit A", "Edit B", true)},
        {"clear future", "ClearFutureTransactions", request<ClearFutureTransactionsRequest>(kManager), RESULT_OK,
         statusWith("Edit A", "", true)},
        {"clear history", "ClearUndoHistory", request<ClearUndoHistoryRequest>(kManager), RESULT_OK,
         statusWith("", "", true)},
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
    undoService.setHistory(kManager, {{"Load", "Edit"}, {"Rename"}, false});
    auto published = peer->nextMessage();
    EXPECT_EQ(published.object_id(), kManager);
    EXPECT_TRUE(MessageDifferencer::Equals(published.undo_status_changed().status(), statusWith("Edit", "Rename", false)));

    GetStatusRequest request;
    request.set_undo_manager_id(kManager);
    auto response = peer->call<GetStatusResponse>(SimulatedUndoService::kServiceName, "GetStatus", request);
    EXPECT_EQ(response.result(), RESULT_OK);
    EXPECT_TRUE(MessageDifferencer::Equals(response.status(), statusWith("Edit", "Rename", false)));
}

} // namespace
