#pragma once

#include <chrono>
#include <functional>

// For tests of code that reports on JUCE's message thread: the test's main
// thread is the message thread, and at the end the shut-down sweep runs, as
// the application runs it (it ends the "Bonjour" thread).
namespace Pelmora::Testing {

// Runs the message loop until the condition holds or the bound has passed;
// returns the condition's last value.
bool pumpMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

// Runs the message loop for a while, for tests that check that nothing
// happens meanwhile.
void pumpMessagesFor(std::chrono::milliseconds duration);

} // namespace Pelmora::Testing
