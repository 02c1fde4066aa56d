/*
 * Checks through the shared stub-call helper that ProductService_Stub's PreventActivity call
 * reports a method the server does not implement, sending a request with prevent set.
 */
#include "ProductMessages.pelrpc.h"
#include "TestSupport/StubCallCase.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage::Marive8;
using stubcall::callOf;

TEST(ProductServiceStub, ReportsAnUnimplementedMethod)
{
    stubcall::checkNotImplementedCall(
        {"ProductService", "PreventActivity",
         callOf<ProductService_Stub, PreventActivityRequest, PreventActivityResponse>(
             &ProductService_Stub::PreventActivity, [](PreventActivityRequest& request) { request.set_prevent(true); })});
}

}  // namespace
