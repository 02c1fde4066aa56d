#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Pelmora::Testing {

// Generous: latency on test machines varies tenfold, and a wait ends as soon
// as its event has happened. Tight bounds that a test checks are its own.
constexpr std::chrono::milliseconds generousWait{20000};

// Polls the condition until it holds or the bound has passed; returns the
// condition's last value.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = generousWait)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace Pelmora::Testing
