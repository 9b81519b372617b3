#include "platform/sound/mixing/output_limiter.h"

#include <algorithm>
#include <cmath>

namespace turnova::sound {

OutputLimiter::OutputLimiter(int outputRate) {
    const int rate = std::clamp(outputRate, 1, kMaxRate);
    lookAhead_ = std::clamp(static_cast<int>(std::lround(kLookAheadSeconds * rate)), 1, kMaxLookAhead);
    holdWindow_ = lookAhead_ + 1 + static_cast<int>(std::lround(kHoldSeconds * rate));
    releaseCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * rate)));
    minQueue_.resize(static_cast<std::size_t>(holdWindow_));
    needed_.resize(static_cast<std::size_t>(holdWindow_));
    releasedSum_ = lookAhead_ + 1;
    released_.fill(1.0f);
}

// Why the gain never lets a peak through: the frame going out at step t came in at t - L, and
// every held minimum from t - L to t covers it, so each is at most the gain it needs, and so is
// their mean.
// The mean of L + 1 held values also turns the fall into a ramp over the look-ahead, and the
// release keeps the rise slow; below the threshold every value is exactly 1.
void OutputLimiter::process(float* out, std::size_t frames) noexcept {
    const int window = lookAhead_ + 1;
    for (std::size_t i = 0; i < frames; ++i, ++at_) {
        const float left = out[2 * i], right = out[2 * i + 1];
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float needed = peak > kThreshold ? kThreshold / peak : 1.0f;

        // Sliding minimum: drop from the back every frame needing no less, and from the front
        // the frame that has left the hold window.
        const std::size_t ring = needed_.size();
        while (queueSize_ > 0 && needed_[(queueFront_ + queueSize_ - 1) % ring] >= needed) --queueSize_;
        needed_[(queueFront_ + queueSize_) % ring] = needed;
        minQueue_[(queueFront_ + queueSize_) % ring] = at_;
        ++queueSize_;
        if (minQueue_[queueFront_] + static_cast<std::size_t>(holdWindow_) <= at_) {
            queueFront_ = (queueFront_ + 1) % ring;
            --queueSize_;
        }
        const float held = needed_[queueFront_];

        // Falls at once with the held minimum, rises back with the release.
        const float released = held < lastReleased_ ? held : lastReleased_ + (held - lastReleased_) * releaseCoefficient_;
        lastReleased_ = released;
        const std::size_t slot = at_ % static_cast<std::size_t>(window);
        releasedSum_ += double{released} - double{released_[slot]};
        released_[slot] = released;
        const float gain = std::min(1.0f, static_cast<float>(releasedSum_ / window));

        // The frame that came in L frames ago goes out now.
        delayed_[2 * slot] = left;
        delayed_[2 * slot + 1] = right;
        const std::size_t outSlot = (at_ + 1) % static_cast<std::size_t>(window);
        const float outLeft = delayed_[2 * outSlot], outRight = delayed_[2 * outSlot + 1];
        out[2 * i] = outLeft * gain;
        out[2 * i + 1] = outRight * gain;
    }
}

}  // namespace turnova::sound
