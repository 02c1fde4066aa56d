#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace Pelmora {

// Weak references to the shared proxies of one kind, keyed by the session
// they were made in and the instrument's id. The cache never keeps a proxy
// alive; a proxy of an ended session is never found again, since every
// session has a token of its own (Client::getSessionToken).
template <class Proxy>
class SessionProxyCache {
public:
    using Session = std::weak_ptr<const void>;

    // The living proxy of the id in the session, or empty.
    boost::shared_ptr<Proxy> find(const Session& session, std::int64_t id) const
    {
        boost::mutex::scoped_lock lock(mutex);
        const auto found = entries.find(Key{session, id});
        if (found == entries.end())
            return boost::shared_ptr<Proxy>();
        return found->second.lock();
    }

    // The living proxy of the id in the session, else the one make() makes,
    // which the cache names from then on. Outside a session (an expired
    // token) every call makes a proxy of its own, kept nowhere.
    template <class Make>
    boost::shared_ptr<Proxy> findOrMake(const Session& session, std::int64_t id, Make make)
    {
        if (session.expired())
            return make();
        if (boost::shared_ptr<Proxy> living = find(session, id))
            return living;
        // Made without the lock: making a proxy asks the instrument.
        boost::shared_ptr<Proxy> made = make();
        store(session, id, made);
        return made;
    }

    bool holdsLiving(const Session& session, std::int64_t id) const
    {
        boost::mutex::scoped_lock lock(mutex);
        const auto found = entries.find(Key{session, id});
        return found != entries.end() && !found->second.expired();
    }

    // The entry names the proxy from now on, whatever it named before.
    void store(const Session& session, std::int64_t id, const boost::shared_ptr<Proxy>& proxy)
    {
        boost::mutex::scoped_lock lock(mutex);
        entries[Key{session, id}] = proxy;
    }

    // Called by a proxy that is going: the entry goes unless it names a
    // living proxy, which must then be a successor made meanwhile.
    void forget(const Session& session, std::int64_t id)
    {
        boost::mutex::scoped_lock lock(mutex);
        const auto found = entries.find(Key{session, id});
        if (found != entries.end() && found->second.expired())
            entries.erase(found);
    }

private:
    struct Key {
        Session session;
        std::int64_t id;
    };
    // Sessions compare by identity, which an expired token keeps.
    struct KeyOrder {
        bool operator()(const Key& a, const Key& b) const
        {
            if (a.session.owner_before(b.session))
                return true;
            if (b.session.owner_before(a.session))
                return false;
            return a.id < b.id;
        }
    };

    mutable boost::mutex mutex;
    std::map<Key, boost::weak_ptr<Proxy>, KeyOrder> entries; // guarded by mutex
};

} // namespace Pelmora
