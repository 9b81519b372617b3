#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace turnova::engine {

// The control loop's pace, when nothing else is asked for: the rate the loop reached on its own
// with the window shown, so that the effects that count passes keep that sound (a throw every
// 2001 passes comes 4.0 times a second).
constexpr int kDefaultPassesPerSecond = 8000;
// Above a pass a microsecond the wait between passes would be shorter than a wake-up costs.
constexpr int kMaxPassesPerSecond = 1'000'000;
// A loop that falls behind its schedule by more than this starts the schedule again from now
// rather than running the missed passes back to back: an effect never speeds up for longer.
constexpr std::chrono::microseconds kMaxCatchUp{2000};

// When the next control loop pass is due. The schedule is absolute, so that the rate holds on
// average whatever each wait overshoots by; it is shared by nested loops, since only the
// innermost one makes passes. Event thread only.
class PassPacer {
public:
    using Clock = std::chrono::steady_clock;

    // 0 passes a second leaves the loop unpaced.
    explicit PassPacer(int passesPerSecond = kDefaultPassesPerSecond);

    int passesPerSecond() const { return rate_; }
    // At the end of a pass, given the time now: when the next pass is due, or nothing for an
    // unpaced loop (the next pass runs as soon as the pending events have).
    std::optional<Clock::time_point> nextPass(Clock::time_point now);

private:
    int rate_;
    std::int64_t scheduled_ = 0;          // passes scheduled since `start_`
    Clock::time_point start_{};           // where the schedule counts from
    bool started_ = false;
};

}  // namespace turnova::engine
