#pragma once

#include "simulator/Instrument.h"
#include "simulator/Reply.h"
#include "simulator/RequestRecord.h"

#include "API/Message/QueryResult.pb.h"
#include "API/Message/ServerMessages.pb.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pelmora::Simulator {

// What a service's methods publish while they answer; the service's knobs
// decide when these go out relative to the reply.
using PublicationList = std::vector<NebuProtocolMessage::ServerPublishMessage>;

// The knobs that a simulated service offers tests for every one of its
// methods: a forced result, and the order of its publications and its reply.
// A service registers its methods through serve(); the knobs then apply
// without the handlers knowing of them.
class ServiceKnobs {
public:
    enum class PublicationOrder { AfterReply, BeforeReply };

    // What a forced method does besides answering the forced result.
    enum class ForcedWork {
        // Nothing: the answer holds the result alone.
        None,
        // Its normal work (answer fields, state changes, publications); only
        // the result is replaced. This sends a flag together with a non-OK
        // result, as an instrument may.
        Normal,
    };

    // Makes a method answer this result (a QueryResult value, any int32);
    // nullopt restores its own result.
    void setForcedResult(const std::string& method, std::optional<int> result, ForcedWork work = ForcedWork::None);
    void clearForcedResults();

    // AfterReply (the default): the reply leaves first and the publications
    // follow after the gap. BeforeReply: the publications leave first and the
    // reply is held back for the gap (at least 1 ms); a gap of some 100 ms lets
    // a client read the publication before the reply arrives.
    void setPublicationOrder(PublicationOrder order, std::chrono::milliseconds gap = std::chrono::milliseconds(0));

    // Registers service.method with handler(const Request&, Response&,
    // PublicationList&). A request that does not parse is answered with
    // application error -4, as every method of the instrument does.
    template <class Request, class Response, class Handler>
    void serve(Instrument& instrument, const std::string& service, const std::string& method, Handler handler)
    {
        instrument.registerMethod(service, method, [this, &instrument, method, handler](const RequestRecord& record) {
            Request request;
            if (!request.ParseFromString(record.payload))
                return Reply::applicationError(Instrument::kApplicationErrorInvalidMessage,
                                               "Request could not be parsed.");
            Response response;
            PublicationList publications;
            const std::optional<Forced> forced = forcedResult(method);
            if (!forced || forced->work == ForcedWork::Normal)
                handler(request, response, publications);
            if (forced) {
                if (forced->work == ForcedWork::None)
                    response.Clear();
                response.set_result(static_cast<NebuProtocolMessage::QueryResult>(forced->result));
            }
            return send(instrument, Reply::response(response), std::move(publications));
        });
    }

private:
    struct Forced {
        int result = 0;
        ForcedWork work = ForcedWork::None;
    };

    std::optional<Forced> forcedResult(const std::string& method) const;
    Reply send(Instrument& instrument, Reply reply, PublicationList publications) const;

    mutable std::mutex mutex;
    std::map<std::string, Forced> forcedResults;                  // guarded by mutex
    PublicationOrder order = PublicationOrder::AfterReply;        // guarded by mutex
    std::chrono::milliseconds gap{0};                             // guarded by mutex
};

} // namespace Pelmora::Simulator
