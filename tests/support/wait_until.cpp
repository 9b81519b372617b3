/*
 * Polls a condition, sleeping between tries, on a clock that system time changes do not move.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace turnova::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
               std::chrono::milliseconds every) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Asked before the clock is read, so even a zero deadline gets one try.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace turnova::test
