#pragma once

#include "API/Client/AppClient.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace NebuProtocolMessage::Marive8 {
class ProductService_Stub;
}

namespace Pelmora::Marive8 {

// The client of the marivelle: the application's client plus the
// instrument's ProductService. The product requests report nothing: a call
// that fails, times out or is refused looks like one that succeeded.
class MarivelleClient : public AppClient {
public:
    MarivelleClient();
    ~MarivelleClient() override;

    // Each is one synchronous call with the client's default timeout; without
    // a stub (before the first connect) nothing is sent.
    void showPopupMessage(const char* text, std::int32_t timeMs);
    void preventActivity(bool prevent);
    void reboot();

protected:
    void createProductServices() override;

private:
    StubHandle<NebuProtocolMessage::Marive8::ProductService_Stub> getProductService() const;

    mutable std::mutex productServiceMutex;
    // Replaced at every connect; a call in progress keeps the stub it took
    // (and its channel) alive until it returns.
    StubHandle<NebuProtocolMessage::Marive8::ProductService_Stub> productService; // guarded by productServiceMutex
};

} // namespace Pelmora::Marive8
