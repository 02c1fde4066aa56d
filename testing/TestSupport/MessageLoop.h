#pragma once

#include <functional>
#include <string>

namespace DiscoveryTest {

// Runs the JUCE message loop on the calling (message) thread until the
// condition holds or the time runs out; returns the condition's last value.
bool pumpMessagesUntil(const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop for a while, for tests that check that nothing
// happens.
void pumpMessagesFor(int milliseconds);

// Waits, without a message loop, until the condition holds or time runs out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// The IPv4 address the system resolver gives for a host name, as text;
// "unresolved" when it gives none.
std::string addressOf(const std::string& host);

} // namespace DiscoveryTest
