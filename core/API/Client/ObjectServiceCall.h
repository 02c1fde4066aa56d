#pragma once

// One synchronous call of the object service with the client's default
// timeout, as the client and its proxies make them.

#include "API/Client/Client.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "pelrpc/rpc.h"

namespace Pelmora {

template <typename Request, typename Response>
using ObjectServiceMethod = void (NebuProtocolMessage::ObjectService_Stub::*)(const Request&, Response*, std::int32_t);

// False when there is no stub yet (before the first connect) or the call
// failed in transport; the response's result is the caller's to read.
template <typename Request, typename Response>
bool callObjectService(Client& client, ObjectServiceMethod<Request, Response> method, const Request& request,
                       Response& response)
{
    auto stub = client.getObjectService();
    if (!stub)
        return false;
    try {
        ((*stub).*method)(request, &response, client.getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
    return true;
}

} // namespace Pelmora
