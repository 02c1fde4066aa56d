#pragma once

#include <memory>
#include <utility>

namespace Pelmora {

// What the client's stub getters return: a copyable handle that keeps the
// stub alive while it is held. A client that goes ends the calls in flight
// on its stubs with a failure and frees them only once every handle is gone,
// so hold one for the duration of a call and no longer:
//
//     auto stub = client->getObjectService();
//     if (!stub)
//         return failure;
//     stub->GetDigest(request, &response, client->getDefaultTimeout());
template <class Stub>
class StubHandle {
public:
    StubHandle() = default;
    explicit StubHandle(std::shared_ptr<Stub> held)
        : stub(std::move(held))
    {
    }

    explicit operator bool() const { return stub != nullptr; }
    Stub* operator->() const { return stub.get(); }
    Stub& operator*() const { return *stub; }
    Stub* get() const { return stub.get(); }

private:
    std::shared_ptr<Stub> stub;
};

} // namespace Pelmora
