#include "engine/pass_pacer.h"

namespace turnova::engine {

PassPacer::PassPacer(int passesPerSecond) : rate_(passesPerSecond) {}

std::optional<PassPacer::Clock::time_point> PassPacer::nextPass(Clock::time_point now) {
    if (rate_ <= 0) return std::nullopt;
    // Counted in whole passes from a start, not by adding a rounded period, so that a rate that
    // does not divide a second in whole nanoseconds still averages to itself.
    const auto due = [this](std::int64_t pass) {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            static_cast<double>(pass) / rate_));
    };
    ++scheduled_;
    if (!started_ || now - due(scheduled_) > kMaxCatchUp) {
        // Due at once: a late loop waits no more than it must.
        started_ = true;
        start_ = now;
        scheduled_ = 0;
    }
    return due(scheduled_);
}

}  // namespace turnova::engine
