#pragma once

// The object service calls of RemoteObject, shared by its source files.

#include "API/Client/ObjectServiceCall.h"
#include "API/Client/RemoteObject.h"

namespace Pelmora {

template <typename Request, typename Response>
bool RemoteObject::send(ObjectServiceMethod<Request, Response> method, const Request& request,
                        Response& response) const
{
    // A proxy of an ended session calls nothing: its client may be in
    // another session by now, or gone.
    Client* owner = sessionClient();
    return owner != nullptr && callObjectService(*owner, method, request, response);
}

} // namespace Pelmora
