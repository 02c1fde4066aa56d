#include "API/Client/ZmqContext.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace Pelmora {
namespace API {

namespace {

std::atomic<ZmqContext*> instance { nullptr };
std::mutex creationMutex;
bool createdOnce = false; // guarded by creationMutex

} // namespace

ZmqContext::ZmqContext()
    : context(ioThreads, maxSockets)
{
}

ZmqContext::~ZmqContext()
{
    // No lock here: deleteAll runs this under the registry lock, which the
    // creation in getContext takes after creationMutex.
    ZmqContext* self = this;
    instance.compare_exchange_strong(self, nullptr);
    // Terminating waits until every socket of the context has been closed.
    context.close();
}

zmq::context_t& ZmqContext::getContext()
{
    if (ZmqContext* existing = instance.load())
        return existing->context;

    std::lock_guard<std::mutex> lock(creationMutex);
    if (ZmqContext* existing = instance.load())
        return existing->context;
    if (createdOnce)
        throw zmq::error_t(ETERM);
    createdOnce = true;
    ZmqContext* created = new ZmqContext;
    instance = created;
    return created->context;
}

} // namespace API
} // namespace Pelmora
