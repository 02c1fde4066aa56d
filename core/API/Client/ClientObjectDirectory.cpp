#include "API/Client/Client.h"

namespace Pelmora {

// The client caches no remote object proxies yet: there is nothing to
// forget, rename or delete, and look-ups go to the server.

void Client::forgetObject(const ObjectId&)
{
}

void Client::handleObjectRenamed(const ObjectId&, const std::string&)
{
}

void Client::forgetDescendants(const ObjectId&)
{
}

void Client::clearObjectDirectory()
{
}

void Client::deletePendingObjects()
{
}

} // namespace Pelmora
