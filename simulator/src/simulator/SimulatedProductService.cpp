/*
 * Records the product-service requests it receives (popup texts and times, prevent-activity flags,
 * reboot count) in mutex-guarded fields and answers each one RESULT_OK. Handlers append on the
 * serving thread, and tests read copies through the accessors from other threads.
 */
#include "simulator/SimulatedProductService.h"

#include "ProductMessages.pb.h"

namespace Pelmora::Simulator {

using namespace NebuProtocolMessage::Marive8;

void SimulatedProductService::install(Instrument& instrument)
{
    serviceKnobs.serve<ShowPopupMessageRequest, ShowPopupMessageResponse>(
        instrument, kServiceName, "ShowPopupMessage",
        [this](const ShowPopupMessageRequest& request, ShowPopupMessageResponse& response, PublicationList&) {
            std::lock_guard<std::mutex> lock(mutex);
            // Popups are kept in arrival order with the text and time as sent. The time is only
            // stored and has no effect.
            shownPopups.push_back({request.text(), request.time_ms()});
            response.set_result(NebuProtocolMessage::RESULT_OK);
        });
    serviceKnobs.serve<PreventActivityRequest, PreventActivityResponse>(
        instrument, kServiceName, "PreventActivity",
        [this](const PreventActivityRequest& request, PreventActivityResponse& response, PublicationList&) {
            std::lock_guard<std::mutex> lock(mutex);
            // Each request appends its flag, so repeated requests with the same flag are all kept.
            preventFlags.push_back(request.prevent());
            response.set_result(NebuProtocolMessage::RESULT_OK);
        });
    serviceKnobs.serve<RebootRequest, RebootResponse>(
        instrument, kServiceName, "Reboot", [this](const RebootRequest&, RebootResponse& response, PublicationList&) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only counted. No other state of the simulated instrument changes.
            ++reboots;
            response.set_result(NebuProtocolMessage::RESULT_OK);
        });
}

std::vector<bool> SimulatedProductService::activityRequests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can iterate it while handlers keep appending.
    return preventFlags;
}

std::vector<SimulatedProductService::Popup> SimulatedProductService::popups() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return shownPopups;
}

int SimulatedProductService::rebootRequests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return reboots;
}

} // namespace Pelmora::Simulator
