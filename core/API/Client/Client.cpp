#include "API/Client/Client.h"

#include "API/Client/ClientCheckpointWaiter.h"
#include "API/Client/ClientStubs.h"
#include "API/Client/ClientThread.h"
#include "API/Client/RemoteEventManager.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Client/RemotePerformanceMixerFeedback.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/ClientMessages.pelrpc.h"
#include "API/Message/EventMessages.pelrpc.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "API/Message/ParameterDescriptorMessages.pelrpc.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "API/Message/UndoMessages.pelrpc.h"
#include "pelrpc/application.h"
#include "pelrpc/rpc.h"
#include "pelrpc/rpc_channel.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/Net/IPAddress.h>

#include <zmq.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Pelmora {

namespace {

constexpr std::size_t kEndpointBufferSize = 128;

std::string formatEndpoint(const std::string& host, int port)
{
    char buffer[kEndpointBufferSize];
    std::snprintf(buffer, sizeof buffer, "tcp://%s:%d", host.c_str(), port);
    return buffer;
}

// The text that names the host in an endpoint: the first address it resolves
// to, "localhost" for the IPv6 loopback address. An address text is taken as
// it stands. Throws when the name cannot be resolved.
std::string resolveHost(const std::string& host)
{
    std::string address;
    Poco::Net::IPAddress literal;
    if (Poco::Net::IPAddress::tryParse(host, literal)) {
        address = literal.toString();
    } else {
        Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(
            host, Poco::Net::DNS::DNS_HINT_AI_CANONNAME | Poco::Net::DNS::DNS_HINT_AI_ADDRCONFIG);
        if (entry.addresses().empty())
            return host;
        address = entry.addresses().front().toString();
    }
    if (address.empty())
        return host;
    if (address == "::1")
        return "localhost";
    return address;
}

} // namespace

Client::Client()
    : receivedMessage(std::make_unique<zmq::message_t>())
    , stubRegistry(std::make_unique<StubRegistry>())
{
    eventManager = std::make_unique<RemoteEventManager>(this);
    fileSystem = std::make_unique<RemoteFileSystem>(this);

    pelrpc::application::options options;
    options.connection_manager_threads = kRpcWorkerThreads;
    options.context = &API::ZmqContext::getContext();
    options.io_threads = 1;
    rpcApplication = std::make_unique<pelrpc::application>(options);
}

Client::~Client()
{
    std::unique_lock<std::recursive_mutex> control(sessionControlMutex);
    if (sessionActive()) {
        try {
            disconnect();
        } catch (const zmq::error_t&) {
            // The sockets are released below in any case.
        }
    }
    // A thread that ended its session by itself may still be finishing.
    stopClientThread();
    control.unlock();

    // Calls in flight on any stub end with a failure, and so do calls made
    // through handles still held. Each stub closes its connection through the
    // RPC application, so the application goes after the last of them.
    stubRegistry->closeAll();
    {
        std::lock_guard<std::mutex> lock(stubMutex);
        fileSystemService = {};
        soundLibraryService = {};
        eventService = {};
        undoService = {};
        parameterDescriptorService = {};
        objectService = {};
        clientService = {};
    }
    stubRegistry->waitUntilAllReleased();
    rpcApplication->terminate();
    rpcApplication.reset();

    {
        std::lock_guard<std::mutex> lock(checkpointMutex);
        checkpointWaiters.clear();
    }
    receivedMessage.reset();
    signalSocket.reset();
    controlSocket.reset();
    eventSocket.reset();
    {
        std::lock_guard<std::mutex> lock(remappingMutex);
        remappingLists.clear();
    }
    releaseSessionProxies();
    fileSystem.reset();
    eventManager.reset();
}

std::string Client::getClientName() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return clientName;
}

std::string Client::getProductName() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return productName;
}

std::string Client::getProductNameCode() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return productNameCode;
}

std::string Client::getProductVersion() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return productVersion;
}

std::string Client::getRpcEndpoint() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return rpcEndpoint;
}

std::string Client::getEventEndpoint() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return eventEndpoint;
}

bool Client::isConnected() const
{
    return sessionActive();
}

std::weak_ptr<const void> Client::getSessionToken() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return sessionToken;
}

RemoteSoundLibrary* Client::getSoundLibrary() const
{
    std::lock_guard<std::mutex> lock(sessionProxyMutex);
    return soundLibrary.get();
}

RemotePerformanceMixerFeedback* Client::getMixerFeedback() const
{
    std::lock_guard<std::mutex> lock(sessionProxyMutex);
    return mixerFeedback.get();
}

bool Client::sessionActive() const
{
    return !disconnected.load() && !sessionEnding.load();
}

bool Client::onClientThread() const
{
    return clientThreadId.load() == std::this_thread::get_id();
}

std::string Client::endpointHost(const std::string& host)
{
    std::string address = host;
    if (!address.empty() && address.back() == '.')
        address.pop_back();
    if (address.empty())
        return {};
    try {
        return resolveHost(address);
    } catch (const Poco::Exception&) {
        return {};
    }
}

int Client::connectTo(const std::string& name, const std::string& host, int port,
                      const std::string& expectedProductName)
{
    const std::string address = endpointHost(host);
    if (address.empty())
        return 1;
    return connect(name, formatEndpoint(address, port), formatEndpoint(address, port + 1), expectedProductName);
}

int Client::connect(const std::string& name, const std::string& rpcEndpointText, const std::string& eventEndpointText,
                    const std::string& expectedProductName)
{
    if (onClientThread())
        return 1;
    std::lock_guard<std::recursive_mutex> control(sessionControlMutex);
    if (sessionActive())
        return 1;
    // The thread of an earlier session may still be finishing its end.
    stopClientThread();

    std::string controlText;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        clientName = name;
        rpcEndpoint = rpcEndpointText;
        eventEndpoint = eventEndpointText;
        char buffer[kEndpointBufferSize];
        std::snprintf(buffer, sizeof buffer, "inproc://%p:%llu", static_cast<void*>(this),
                      static_cast<unsigned long long>(sessionCounter++));
        controlEndpoint = buffer;
        controlText = controlEndpoint;
    }

    // A context with no free socket fails the connect like any other cause:
    // what was made is closed again, and the client stays usable.
    const StubRegistry::Mark stubsBefore = stubRegistry->mark();
    try {
        openSessionSockets(controlText, eventEndpointText);
        createServiceStubs();
        createProductServices();
    } catch (const zmq::error_t&) {
        closeSessionSockets(false);
        signalSocket.reset();
        stubRegistry->closeAdoptedSince(stubsBefore);
        return 1;
    }

    sessionId = 0;
    if (identifyServer(expectedProductName) == 0) {
        NebuProtocolMessage::ClientAddRequest request;
        request.set_name(name);
        NebuProtocolMessage::ClientAddResponse response;
        try {
            getClientService()->Add(request, &response, getDefaultTimeout());
            if (response.result() == NebuProtocolMessage::RESULT_OK)
                sessionId = response.client_id();
        } catch (const pelrpc::rpc_error&) {
        }
    }
    if (sessionId == 0) {
        closeSessionSockets(true);
        return 1;
    }

    disconnectRequested = false;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        sessionToken = std::make_shared<const int>(0);
    }
    sessionEnding = false;
    disconnected = false;
    {
        std::lock_guard<std::mutex> lock(publicationMutex);
        publicationStreamKnown = false;
    }
    startClientThread();

    auto library = std::make_unique<RemoteSoundLibrary>(this);
    auto mixer = std::make_unique<RemotePerformanceMixerFeedback>(this);
    {
        // The client thread may have ended the session while the proxies
        // were made (a quit notice right after the session was added). Its
        // end has then taken whatever proxies it found; these would outlive
        // the session, so they go instead of being stored.
        std::lock_guard<std::mutex> lock(sessionProxyMutex);
        if (!sessionEnding) {
            soundLibrary.swap(library);
            mixerFeedback.swap(mixer);
        }
    }
    library.reset();
    mixer.reset();

    // The subscription joins the server in the background, and what the
    // server publishes before it has joined is lost: a checkpoint asked for
    // at once would miss its notice. The server publishes at least once per
    // poll period, so the first publication shows the subscription live;
    // without one in that time the session starts anyway, and the silence
    // rule decides.
    waitForPublicationStream();

    // Listeners that already heard of that end are not told of a start.
    if (sessionEnding)
        return 0;
    connectionListeners.call(&ConnectionListener::clientConnected, this);
    return 0;
}

void Client::openSessionSockets(const std::string& controlText, const std::string& eventEndpointText)
{
    zmq::context_t& context = API::ZmqContext::getContext();
    eventSocket.reset();
    controlSocket.reset();
    signalSocket.reset();
    eventSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::sub);
    controlSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
    eventSocket->set(zmq::sockopt::rcvhwm, 0);
    silentPolls = 0;
    controlSocket->bind(controlText);
    eventSocket->set(zmq::sockopt::linger, 0);
    controlSocket->set(zmq::sockopt::linger, 0);
    eventSocket->set(zmq::sockopt::ipv6, 1);
    // Made now, so that disconnect needs no new socket: it must work on any
    // thread, also when the context has no room left.
    signalSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
    signalSocket->set(zmq::sockopt::linger, 0);
    signalSocket->connect(controlText);
    eventSocket->connect(eventEndpointText);
    eventSocket->set(zmq::sockopt::subscribe, "");
}

// The new stub is in place before the old one is released; a call still
// under way on the old one finishes there.
template <class Stub>
void Client::replaceStub(StubHandle<Stub>& field)
{
    StubHandle<Stub> fresh = createStub<Stub>();
    std::lock_guard<std::mutex> lock(stubMutex);
    std::swap(field, fresh);
}

void Client::createServiceStubs()
{
    replaceStub(clientService);
    replaceStub(objectService);
    replaceStub(parameterDescriptorService);
    replaceStub(undoService);
    replaceStub(eventService);
    replaceStub(soundLibraryService);
    replaceStub(fileSystemService);
}

int Client::identifyServer(const std::string& expectedProductName)
{
    NebuProtocolMessage::ClientIdentifyServerResponse response;
    try {
        getClientService()->IdentifyServer(NebuProtocolMessage::ClientIdentifyServerRequest(), &response,
                                           getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
        return 1;
    }
    if (response.result() != NebuProtocolMessage::RESULT_OK)
        return 1;
    if (response.api_name() != getVendorName() || response.api_version() != getProtocolVersion())
        return 2;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        productName = response.product_name();
        productNameCode = response.product_name_code();
        productVersion = response.product_version();
    }
    if (!expectedProductName.empty() && expectedProductName != response.product_name())
        return 3;
    return 0;
}

void Client::closeSessionSockets(bool disconnectFromServer)
{
    std::string event;
    std::string control;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        event = eventEndpoint;
        control = controlEndpoint;
    }
    // The sockets are closed whatever the unbinding says.
    try {
        if (disconnectFromServer && eventSocket)
            eventSocket->disconnect(event);
    } catch (const zmq::error_t&) {
    }
    try {
        if (controlSocket)
            controlSocket->unbind(control);
    } catch (const zmq::error_t&) {
    }
    eventSocket.reset();
    controlSocket.reset();
}

void Client::addConnectionListener(ConnectionListener* listener)
{
    connectionListeners.add(listener);
}

void Client::removeConnectionListener(ConnectionListener* listener)
{
    connectionListeners.remove(listener);
}

} // namespace Pelmora
