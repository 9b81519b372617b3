#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace turnova::test {

// Whether condition holds within the deadline, asked every millisecond: a gathering thread
// passes an event on within microseconds, so the deadline is only there for a fault.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

}  // namespace turnova::test
