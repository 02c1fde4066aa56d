/*
 * Sends the instrument's product requests (popup message, activity prevention, reboot) through a
 * ProductService stub that createProductServices replaces whenever the client connects. Each
 * request copies the current stub handle under productServiceMutex and then calls through that
 * copy outside the lock, so a reconnect can swap the stub without waiting for calls in flight.
 * callIgnoringOutcome skips the call when there is no stub yet and swallows pelrpc::rpc_error,
 * while each response is built locally and thrown away. No caller can tell success from failure.
 */
#include "MarivelleClient.h"

#include "API/Client/ClientStubs.h"
#include "ProductMessages.pelrpc.h"
#include "pelrpc/rpc.h"

namespace Pelmora::Marive8 {
namespace {

using NebuProtocolMessage::Marive8::ProductService_Stub;

// The product requests have no failure to report: the answer and any error
// of the call are dropped alike.
template <class Call>
void callIgnoringOutcome(const StubHandle<ProductService_Stub>& stub, Call call)
{
    // An empty handle means no connect has made a stub yet, so nothing is sent.
    if (!stub)
        return;
    // Only pelrpc::rpc_error is swallowed; any other exception thrown by the call reaches the
    // caller.
    try {
        call(*stub);
    } catch (const pelrpc::rpc_error&) {
    }
}

} // namespace

MarivelleClient::MarivelleClient() = default;

MarivelleClient::~MarivelleClient() = default;

void MarivelleClient::createProductServices()
{
    // The stub is built before the lock is taken, so callers are not held up while it is made;
    // after the swap, fresh holds the old stub, and it is released only after the lock has been
    // dropped.
    auto fresh = createStub<ProductService_Stub>();
    std::lock_guard<std::mutex> lock(productServiceMutex);
    std::swap(productService, fresh);
}

StubHandle<ProductService_Stub> MarivelleClient::getProductService() const
{
    std::lock_guard<std::mutex> lock(productServiceMutex);
    // Returns a copy, so the caller keeps the stub alive after the mutex is released and even
    // across a later swap.
    return productService;
}

void MarivelleClient::showPopupMessage(const char* text, std::int32_t timeMs)
{
    NebuProtocolMessage::Marive8::ShowPopupMessageRequest request;
    // A null text is sent as an empty string rather than being passed to set_text.
    request.set_text(text != nullptr ? text : "");
    request.set_time_ms(timeMs);
    callIgnoringOutcome(getProductService(), [&](ProductService_Stub& stub) {
        NebuProtocolMessage::Marive8::ShowPopupMessageResponse response;
        stub.ShowPopupMessage(request, &response, getDefaultTimeout());
    });
}

void MarivelleClient::preventActivity(bool prevent)
{
    NebuProtocolMessage::Marive8::PreventActivityRequest request;
    request.set_prevent(prevent);
    callIgnoringOutcome(getProductService(), [&](ProductService_Stub& stub) {
        NebuProtocolMessage::Marive8::PreventActivityResponse response;
        stub.PreventActivity(request, &response, getDefaultTimeout());
    });
}

void MarivelleClient::reboot()
{
    callIgnoringOutcome(getProductService(), [&](ProductService_Stub& stub) {
        NebuProtocolMessage::Marive8::RebootResponse response;
        stub.Reboot(NebuProtocolMessage::Marive8::RebootRequest(), &response, getDefaultTimeout());
    });
}

} // namespace Pelmora::Marive8
