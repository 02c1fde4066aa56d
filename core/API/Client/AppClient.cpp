/*
 * Implements the application client: the constructor makes the new object the current instance,
 * the destructor clears it only if it is still current, track program paths are built as text and
 * looked up through the object directory, and file write and read go through one object-service
 * helper.
 */
#include "API/Client/AppClient.h"

#include "API/Client/ObjectServiceCall.h"

namespace Pelmora {

AppClient* AppClient::instance = nullptr;

namespace {

// One file call of the object service; the request's object path stays unset.
template <typename Request, typename Response>
bool fileCall(Client& client, ObjectServiceMethod<Request, Response> method, const char* filePath)
{
    // A null path fails without sending anything.
    if (filePath == nullptr)
        return false;
    Request request;
    request.set_file_path(filePath);
    Response response;
    // True only when the call itself succeeds and the server also reports RESULT_OK.
    return callObjectService(client, method, request, response)
        && response.result() == NebuProtocolMessage::RESULT_OK;
}

} // namespace

AppClient::AppClient()
{
    instance = this;
}

AppClient::~AppClient()
{
    // An older client going away leaves its successor current.
    if (instance == this)
        instance = nullptr;
}

std::string AppClient::buildTrackProgramPath(int track)
{
    // For example, track 3 gives "|Current Performance|Tracks|3|Program".
    return "|Current Performance|Tracks|" + std::to_string(track) + "|Program";
}

ObjectId AppClient::getTrackProgramID(int track)
{
    return getObjectID(buildTrackProgramPath(track));
}

bool AppClient::writeToFile(const Object*, const char* filePath)
{
    return fileCall(*this, &NebuProtocolMessage::ObjectService_Stub::WriteToFile, filePath);
}

bool AppClient::readFromFile(const Object*, const char* filePath)
{
    return fileCall(*this, &NebuProtocolMessage::ObjectService_Stub::ReadFromFile, filePath);
}

} // namespace Pelmora
