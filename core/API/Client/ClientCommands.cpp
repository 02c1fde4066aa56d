#include "API/Client/Client.h"

#include "API/Client/ClientCheckpointWaiter.h"
#include "API/Client/DateTimeRequest.h"
#include "API/Client/HighResolutionCounter.h"
#include "API/Client/ParameterDescriptorRemappingList.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "pelrpc/rpc.h"

#include <algorithm>
#include <ctime>

namespace Pelmora {

namespace {

constexpr std::uint32_t kFirstCalendarYear = 1900;

} // namespace

void fillSetDateTimeRequest(std::time_t utcSeconds, NebuProtocolMessage::SetDateTimeRequest& request)
{
    std::tm utc{};
    gmtime_r(&utcSeconds, &utc);
    request.set_year(static_cast<std::uint32_t>(utc.tm_year) + kFirstCalendarYear);
    // The instrument counts months from 0, as the C library does.
    request.set_month(static_cast<std::uint32_t>(utc.tm_mon));
    request.set_day(static_cast<std::uint32_t>(utc.tm_mday));
    request.set_hour(static_cast<std::uint32_t>(utc.tm_hour));
    request.set_minute(static_cast<std::uint32_t>(utc.tm_min));
    request.set_second(static_cast<std::uint32_t>(utc.tm_sec));
}

void Client::serverQuit()
{
    const auto stub = getClientService();
    if (!stub)
        return;
    NebuProtocolMessage::ServerQuitResponse response;
    try {
        stub->Quit(NebuProtocolMessage::ServerQuitRequest(), &response, getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
    }
}

void Client::setDateTime()
{
    const auto stub = getClientService();
    if (!stub)
        return;
    NebuProtocolMessage::SetDateTimeRequest request;
    fillSetDateTimeRequest(std::time(nullptr), request);
    NebuProtocolMessage::SetDateTimeResponse response;
    try {
        stub->SetDateTime(request, &response, getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
    }
}

bool Client::checkpoint(std::uint32_t timeoutMs)
{
    std::shared_ptr<CheckpointWaiter> waiter;
    {
        const auto stub = getClientService();
        if (!stub)
            return false;
        // Held across the call, so the notification, which the client thread
        // handles under the same lock, cannot pass before the waiter exists.
        std::lock_guard<std::mutex> lock(checkpointMutex);
        NebuProtocolMessage::CheckpointResponse response;
        try {
            stub->Checkpoint(NebuProtocolMessage::CheckpointRequest(), &response, getDefaultTimeout());
        } catch (const pelrpc::rpc_error&) {
            return false;
        }
        if (response.result() != NebuProtocolMessage::RESULT_OK)
            return false;
        // Without a session nobody reads the notification: waiting for it
        // would only use up the timeout. The session end marks itself before
        // it wakes the waiters under this lock, so a session that ends after
        // this test still wakes this waiter.
        if (!sessionActive())
            return false;
        waiter = std::make_shared<CheckpointWaiter>(response.checkpoint_id());
        checkpointWaiters.push_back(waiter);
    }

    if (onClientThread()) {
        // Nobody else reads the publications: poll them here until the
        // checkpoint comes, the time is up or the session ends.
        const std::uint32_t start = millisecondCounter();
        while (sessionActive() && !stopSignalled && !disconnectRequested) {
            if (processServerMessages(waiter->checkpointId, true))
                break;
            if (millisecondCounter() - start > timeoutMs)
                break;
        }
    } else {
        waiter->wakeUp.tryWait(static_cast<long>(timeoutMs));
    }

    std::lock_guard<std::mutex> lock(checkpointMutex);
    // This very waiter: the server may have given another caller the same id.
    auto own = std::find(checkpointWaiters.begin(), checkpointWaiters.end(), waiter);
    if (own != checkpointWaiters.end())
        checkpointWaiters.erase(own);
    return waiter->arrived;
}

bool Client::writeGlobalSettings()
{
    const auto stub = getFileSystemService();
    if (!sessionActive() || !stub)
        return false;
    NebuProtocolMessage::WriteGlobalSettingsResponse response;
    try {
        stub->WriteGlobalSettings(NebuProtocolMessage::WriteGlobalSettingsRequest(), &response,
                                               getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
    return response.result() == NebuProtocolMessage::RESULT_OK;
}

void Client::addParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list)
{
    if (!list)
        return;
    std::lock_guard<std::mutex> lock(remappingMutex);
    if (std::find(remappingLists.begin(), remappingLists.end(), list) == remappingLists.end())
        remappingLists.push_back(list);
}

void Client::removeParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list)
{
    std::lock_guard<std::mutex> lock(remappingMutex);
    auto found = std::find(remappingLists.begin(), remappingLists.end(), list);
    if (found != remappingLists.end())
        remappingLists.erase(found);
}

boost::shared_ptr<ParameterDescriptorRemapping> Client::findParameterDescriptorRemapping(const std::string& name) const
{
    std::vector<boost::shared_ptr<ParameterDescriptorRemappingList>> lists;
    {
        std::lock_guard<std::mutex> lock(remappingMutex);
        lists = remappingLists;
    }
    for (const auto& list : lists) {
        if (auto remapping = list->findRemapping(name))
            return remapping;
    }
    return {};
}

} // namespace Pelmora
