#include "API/Client/AppClient.h"

namespace Pelmora {

AppClient* AppClient::instance = nullptr;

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
    return "|Current Performance|Tracks|" + std::to_string(track) + "|Program";
}

} // namespace Pelmora
