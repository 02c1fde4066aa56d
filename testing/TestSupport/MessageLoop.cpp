/*
 * Registers a global test environment that brings up JUCE's GUI runtime before any test runs.
 * After all tests, it runs the shut-down sweep and then tears JUCE down. The pump functions drive
 * the message loop from the test's own thread in 5 ms slices until a condition holds or the bound
 * passes.
 */
#include "TestSupport/MessageLoop.h"

#include "API/Client/DeletedAtShutdown.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace Pelmora::Testing {

namespace {

class MessageLoopEnvironment : public ::testing::Environment {
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

    void TearDown() override
    {
        Pelmora::DeletedAtShutdown::deleteAll();
        juce.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new MessageLoopEnvironment);

} // namespace

bool pumpMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpMessagesFor(std::chrono::milliseconds duration)
{
    // A condition that never holds makes the pump run for the whole duration.
    pumpMessagesUntil([] { return false; }, duration);
}

} // namespace Pelmora::Testing
