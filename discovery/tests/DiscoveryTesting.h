#pragma once

#include "TestSupport/BoundedWait.h"
#include "TestSupport/HostAddress.h"
#include "TestSupport/MessageLoop.h"

namespace DiscoveryTest {

using namespace std::chrono_literals;
using Pelmora::Testing::addressOf;
using Pelmora::Testing::pumpMessagesFor;
using Pelmora::Testing::pumpMessagesUntil;
using Pelmora::Testing::waitUntil;

} // namespace DiscoveryTest
