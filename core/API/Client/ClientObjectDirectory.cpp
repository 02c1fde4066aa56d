#include "API/Client/Client.h"

#include "API/Client/Object.h"

namespace Pelmora {

// The client caches no remote object proxies yet: there is nothing to
// forget, rename or delete, and look-ups find nothing.

boost::intrusive_ptr<Object> Client::getObject(const std::string&)
{
    return nullptr;
}

boost::intrusive_ptr<Object> Client::getObjectByPath(const std::string&)
{
    return nullptr;
}

boost::intrusive_ptr<Object> Client::getObjectByID(const ObjectId&)
{
    return nullptr;
}

ObjectId Client::getObjectID(const std::string&)
{
    return ObjectId();
}

bool Client::getObjectsByPath(const std::vector<std::string>&, std::vector<boost::intrusive_ptr<Object>>&)
{
    return false;
}

bool Client::collectModulationTargets(const ObjectId&, std::vector<boost::intrusive_ptr<Object>>&)
{
    return false;
}

boost::intrusive_ptr<Object> Client::getProgramFromPool(std::int64_t)
{
    return nullptr;
}

boost::intrusive_ptr<Object> Client::getPerformanceFromPool(std::int64_t)
{
    return nullptr;
}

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
