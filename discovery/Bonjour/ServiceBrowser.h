#pragma once

#include <boost/intrusive_ptr.hpp>
#include <dns_sd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Bonjour {

class Service;

// Browses one service type in one domain and holds one Service per instance
// that the DNS-SD service reports, in the order first reported.
class ServiceBrowser {
public:
    // Every notification does nothing unless overridden. didFindService,
    // didFindServiceAgain, didRemoveService and didNotSearch come on the
    // "Bonjour" thread; willSearch and didStopSearch on the thread that calls
    // the operation.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void didFindService(ServiceBrowser*, Service*, bool /*moreComing*/) {}
        // The DNS-SD service reported an instance that is already held (on
        // another interface, or announced again).
        virtual void didFindServiceAgain(ServiceBrowser*, Service*, bool /*moreComing*/) {}
        // The service is stopped and let go of right after this returns.
        virtual void didRemoveService(ServiceBrowser*, Service*, bool /*moreComing*/) {}
        virtual void willSearch(ServiceBrowser*) {}
        virtual void didNotSearch(ServiceBrowser*) {}
        virtual void didStopSearch(ServiceBrowser*) {}
    };

    class ServiceEnumerator;

    ServiceBrowser();
    virtual ~ServiceBrowser();

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    // Null installs the default delegate, which ignores everything.
    void setDelegate(Delegate* delegate);

    // Starts browsing; a running search is replaced and every held instance
    // let go of without notification.
    void searchForServices(const std::string& type, const std::string& domain);

    // Ends the running browse; notifies didStopSearch when there was one.
    void stop();

    bool isSearching() const;

    // The held instance whose three strings equal the given ones byte for
    // byte, or null.
    Service* findService(const std::string& name, const std::string& type, const std::string& domain) const;

    std::size_t getNumServices() const;

private:
    Delegate& currentDelegate() const;

    static void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
        DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain, void* context);
    void handleBrowseReply(DNSServiceFlags flags, const char* name, const char* type, const char* domain);
    void releaseServices();

    std::atomic<Delegate*> delegate { nullptr };

    // Guarded by ProcessResultHandler::deliveryLock().
    boost::intrusive_ptr<ServiceEnumerator> enumerator;
    std::vector<std::shared_ptr<Service>> services;
};

} // namespace Bonjour
