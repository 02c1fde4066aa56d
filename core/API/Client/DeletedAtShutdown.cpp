#include "API/Client/DeletedAtShutdown.h"

#include <algorithm>
#include <list>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace Pelmora {

namespace {

struct ShutdownRegistry {
    boost::recursive_mutex lock;
    std::list<DeletedAtShutdown*> objects; // guarded by lock; newest first
};

// Never freed: objects may still unregister during static destruction,
// after deleteAll has run.
ShutdownRegistry& registry()
{
    static ShutdownRegistry* const instance = new ShutdownRegistry;
    return *instance;
}

} // namespace

DeletedAtShutdown::DeletedAtShutdown()
{
    ShutdownRegistry& r = registry();
    boost::lock_guard<boost::recursive_mutex> guard(r.lock);
    r.objects.push_front(this);
}

DeletedAtShutdown::~DeletedAtShutdown()
{
    ShutdownRegistry& r = registry();
    boost::lock_guard<boost::recursive_mutex> guard(r.lock);
    const auto entry = std::find(r.objects.begin(), r.objects.end(), this);
    if (entry != r.objects.end())
        r.objects.erase(entry);
}

void DeletedAtShutdown::deleteAll()
{
    ShutdownRegistry& r = registry();
    for (;;) {
        boost::lock_guard<boost::recursive_mutex> guard(r.lock);
        if (r.objects.empty())
            return;
        // The destructor takes the entry out itself, on this thread, under
        // the same recursive lock.
        delete r.objects.front();
    }
}

} // namespace Pelmora
