/*
 * Holds per-method forced results and the publication order for a simulated service, all guarded
 * by one mutex. Tests can change these settings while handlers read them. send copies the order
 * and gap under the lock, then releases it before it pairs a handler's reply with its publications
 * on the instrument.
 */
#include "simulator/ServiceKnobs.h"

#include <algorithm>

namespace Pelmora::Simulator {

void ServiceKnobs::setForcedResult(const std::string& method, std::optional<int> result, ForcedWork work)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (result)
        forcedResults[method] = Forced{*result, work};
    else
        forcedResults.erase(method);
}

void ServiceKnobs::clearForcedResults()
{
    std::lock_guard<std::mutex> lock(mutex);
    forcedResults.clear();
}

void ServiceKnobs::setPublicationOrder(PublicationOrder newOrder, std::chrono::milliseconds newGap)
{
    std::lock_guard<std::mutex> lock(mutex);
    order = newOrder;
    // A negative gap is stored as zero, which send treats as no delay.
    gap = std::max(newGap, std::chrono::milliseconds(0));
}

std::optional<ServiceKnobs::Forced> ServiceKnobs::forcedResult(const std::string& method) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = forcedResults.find(method);
    if (found == forcedResults.end())
        return std::nullopt;
    return found->second;
}

Reply ServiceKnobs::send(Instrument& instrument, Reply reply, PublicationList publications) const
{
    PublicationOrder currentOrder;
    std::chrono::milliseconds currentGap;
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentOrder = order;
        currentGap = gap;
    }
    if (publications.empty())
        return reply;

    // Publications are posted to the serving thread, which sends them after
    // this reply unless the reply waits for a timer.
    if (currentOrder == PublicationOrder::BeforeReply) {
        for (const auto& publication : publications)
            instrument.publish(publication);
        // The reply is delayed at least 1 ms, so it waits for a timer and the publications posted
        // above go out first. A gap of 0 becomes 1 ms; a gap of 100 ms stays 100 ms.
        reply.delayedBy(std::max(currentGap, std::chrono::milliseconds(1)));
        return reply;
    }
    for (const auto& publication : publications) {
        // Each publication gets the same gap counted from this call, not one gap after the
        // previous publication.
        if (currentGap.count() > 0)
            instrument.publishAfter(currentGap, publication);
        else
            instrument.publish(publication);
    }
    return reply;
}

} // namespace Pelmora::Simulator
