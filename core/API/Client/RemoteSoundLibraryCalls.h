#pragma once

// How the sound-library proxy calls its service, shared by the files that
// hold its operations; not part of the library's interface.

#include "API/Client/Client.h"
#include "API/Client/SoundLibraryBase.h"
#include "API/Message/QueryResult.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "pelrpc/closure.h"
#include "pelrpc/rpc.h"

#include <google/protobuf/repeated_field.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace Pelmora::SoundLibraryCalls {

// One synchronous call: issue(stub) with the client's stub held for its
// duration. False when there is no stub or the call did not end OK; the
// response's own result is the caller's to judge.
template <class Issue>
bool call(Client& client, Issue&& issue)
{
    auto stub = client.getSoundLibraryService();
    if (!stub)
        return false;
    try {
        issue(stub);
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
    return true;
}

inline bool isOk(NebuProtocolMessage::QueryResult result)
{
    return result == NebuProtocolMessage::RESULT_OK;
}

// The record, response and context of one asynchronous call, owned by the
// call from its start until its completion has run.
template <class Response, class Context>
struct AsyncCall {
    // Deadline -1: an asynchronous call waits for its answer however long.
    pelrpc::rpc record;
    Response response;
    Context context;

    bool succeeded() const { return record.ok() && isOk(response.result()); }
};

struct NoContext { };

template <class Call, class Callback>
using Completion = void (*)(Call& call, Callback callback);

template <class Call, class Callback>
void finishAsync(Call* call, Completion<Call, Callback> complete, Callback callback)
{
    std::unique_ptr<Call> owned(call);
    complete(*owned, callback);
}

// Starts issue(stub, call, done) and hands the call to the runtime, which
// runs complete(call, callback) once when it ends and then frees the call.
// Without a stub the call completes at once, as failed.
template <class Call, class Callback, class Issue>
void startAsync(Client& client, std::unique_ptr<Call> call, Completion<Call, Callback> complete, Callback callback,
                Issue&& issue)
{
    auto stub = client.getSoundLibraryService();
    if (!stub) {
        complete(*call, callback);
        return;
    }
    pelrpc::closure* done = pelrpc::new_callback(&finishAsync<Call, Callback>, call.get(), complete, callback);
    try {
        issue(stub, *call, done);
    } catch (...) {
        // Nothing was handed on: the runtime will never run the closure.
        delete done;
        throw;
    }
    call.release();
}

template <class Response, class Context = NoContext>
std::unique_ptr<AsyncCall<Response, Context>> newAsyncCall(Context context = Context())
{
    auto call = std::make_unique<AsyncCall<Response, Context>>();
    call->context = std::move(context);
    return call;
}

// A UUID read from a bytes field: its first 16 bytes; nothing when it holds
// fewer, rather than reading past its end.
std::optional<Poco::UUID> leadingUuid(const std::string& field);
// The same, with the null UUID for a short field.
Poco::UUID leadingUuidOrNull(const std::string& field);
std::string uuidBytes(const Poco::UUID& uuid);

void writeUuidNames(const SoundLibraryBase::CollectionNames& names,
                    google::protobuf::RepeatedPtrField<NebuProtocolMessage::UuidName>& wire);

// From a repeated field of either kind: of values or of strings.
template <class Repeated, class Container>
void appendAll(const Repeated& wire, Container& values)
{
    values.insert(values.end(), wire.begin(), wire.end());
}

template <class Container>
void addAll(const Container& values, google::protobuf::RepeatedPtrField<std::string>& wire)
{
    for (const auto& value : values)
        wire.Add()->assign(value);
}

} // namespace Pelmora::SoundLibraryCalls
