/*
 * Registers the ClientService methods on an Instrument and keeps the state they share: sessions,
 * the client and checkpoint counters, the last date and time, and whether Quit arrived. Handlers
 * read and write this state while tests call the setters and getters, so every field is accessed
 * under one mutex. install must run before any request arrives. It also stores the instrument
 * pointer that Quit and Checkpoint use later.
 */
#include "simulator/SimulatedClientService.h"

#include "simulator/Instrument.h"
#include "simulator/Publications.h"

#include "API/Message/ClientMessages.pb.h"

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage;

void SimulatedClientService::install(Instrument& target)
{
    instrument = &target;

    target.registerMethod<ClientIdentifyServerRequest, ClientIdentifyServerResponse>(
        kServiceName, "IdentifyServer", [this](const ClientIdentifyServerRequest&, ClientIdentifyServerResponse& response) {
            // identity() takes the lock itself, so the copy is made before the response is filled
            // and no lock is held here.
            Identity id = identity();
            response.set_result(RESULT_OK);
            response.set_api_name(id.vendor);
            response.set_api_version(id.protocolVersion);
            response.set_api_version_minor(id.protocolVersionMinor);
            response.set_product_name_code(id.productCode);
            response.set_product_name(id.productName);
            response.set_product_version(id.productVersion);
        });

    target.registerMethod<ClientAddRequest, ClientAddResponse>(
        kServiceName, "Add", [this](const ClientAddRequest&, ClientAddResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            // The stored int is cast straight to QueryResult, so a test can send any value, even
            // one the enum does not name.
            response.set_result(static_cast<QueryResult>(addResult));
            if (addResult != RESULT_OK)
                return;
            // With an override the counter does not advance. Without one, successive Adds get ids
            // 1, 2, 3.
            std::int32_t clientId = addClientIdOverride ? *addClientIdOverride : nextClientId++;
            response.set_client_id(clientId);
            // An id of 0 is sent to the client but is never recorded as a session, so a later
            // Remove of 0 gets RESULT_WRONG_PARAMETER.
            if (clientId != 0)
                sessions.insert(clientId);
        });

    target.registerMethod<ClientRemoveRequest, ClientRemoveResponse>(
        kServiceName, "Remove", [this](const ClientRemoveRequest& request, ClientRemoveResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            // Each id can be removed only once. An unknown or already removed id answers
            // RESULT_WRONG_PARAMETER.
            bool known = sessions.erase(request.client_id()) > 0;
            response.set_result(known ? RESULT_OK : RESULT_WRONG_PARAMETER);
        });

    target.registerMethod<SetDateTimeRequest, SetDateTimeResponse>(
        kServiceName, "SetDateTime", [this](const SetDateTimeRequest& request, SetDateTimeResponse& response) {
            std::lock_guard<std::mutex> lock(mutex);
            dateTime = DateTime{request.year(), request.month(), request.day(),
                                request.hour(), request.minute(), request.second()};
            response.set_result(RESULT_OK);
        });

    target.registerMethod<ServerQuitRequest, ServerQuitResponse>(
        kServiceName, "Quit", [this](const ServerQuitRequest&, ServerQuitResponse& response) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The lock is released before instrument->quit() is called, so quit runs without
                // this service's mutex held.
                quitReceived = true;
                sessions.clear();
            }
            response.set_result(RESULT_OK);
            instrument->quit();
        });

    target.registerMethod<CheckpointRequest, CheckpointResponse>(
        kServiceName, "Checkpoint", [this](const CheckpointRequest&, CheckpointResponse& response) {
            std::uint32_t checkpointId = 0;
            bool publish = false;
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard<std::mutex> lock(mutex);
                // A fixed id leaves the counter untouched; otherwise the first Checkpoint gets id
                // 1. The counter advances even when publication is switched off.
                checkpointId = fixedCheckpointId ? *fixedCheckpointId : nextCheckpointId++;
                publish = checkpointPublished;
                delay = checkpointDelay;
            }
            response.set_result(RESULT_OK);
            response.set_checkpoint_id(checkpointId);
            if (!publish)
                return;
            // The settings copied under the lock are used here after it is released. The
            // publication carries the same id that the response reports.
            instrument->publishAfter(delay, Publications::checkpointReached(checkpointId));
        });
}

void SimulatedClientService::setIdentity(const Identity& identity)
{
    std::lock_guard<std::mutex> lock(mutex);
    currentIdentity = identity;
}

SimulatedClientService::Identity SimulatedClientService::identity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return currentIdentity;
}

void SimulatedClientService::setAddResult(int result)
{
    std::lock_guard<std::mutex> lock(mutex);
    addResult = result;
}

void SimulatedClientService::setAddClientIdOverride(std::optional<std::int32_t> clientId)
{
    std::lock_guard<std::mutex> lock(mutex);
    addClientIdOverride = clientId;
}

void SimulatedClientService::setCheckpointPublished(bool published)
{
    std::lock_guard<std::mutex> lock(mutex);
    checkpointPublished = published;
}

void SimulatedClientService::setCheckpointDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex);
    checkpointDelay = delay;
}

void SimulatedClientService::setFixedCheckpointId(std::optional<std::uint32_t> checkpointId)
{
    std::lock_guard<std::mutex> lock(mutex);
    fixedCheckpointId = checkpointId;
}

std::set<std::int32_t> SimulatedClientService::activeSessions() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can read it without holding the lock.
    return sessions;
}

std::optional<SimulatedClientService::DateTime> SimulatedClientService::lastDateTime() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Stays nullopt until the first SetDateTime request arrives.
    return dateTime;
}

bool SimulatedClientService::quitRequested() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return quitReceived;
}

} // namespace Pelmora::Simulator
