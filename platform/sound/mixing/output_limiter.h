#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace turnova::sound {

// A peak limiter on the mixed stereo output, so that two loud decks together are turned down
// smoothly instead of being clipped into distortion. Below kThreshold it passes the sound
// unchanged but for its delay; above, both channels are turned down alike, the gain falling
// within the look-ahead (so that a peak never passes the threshold), held for kHoldSeconds and
// rising back with a release of kReleaseSeconds. The look-ahead is its only delay, and it is
// on the way from every motion to its sound: a quarter of a millisecond, a fifth of JACK's
// shortest usual period (64 frames at 48 kHz), so that a scratch is heard as the hand moves. The
// gain still falls as a ramp over it, not as a step (a step would click).
class OutputLimiter {
public:
    static constexpr float kThreshold = 0.891251f;    // full scale = 1; -1 dBFS
    static constexpr double kLookAheadSeconds = 0.00025;
    // Two tones' sum peaks once a beat (25 ms for 440 and 1000 Hz, longer for a bass line): a gain
    // held that long does not move with the beat, and what it would add to the sound stays out.
    static constexpr double kHoldSeconds = 0.040;
    static constexpr double kReleaseSeconds = 0.050;  // time constant of the rise after the hold
    static constexpr int kMaxRate = 192000;           // samples per second
    static constexpr int kMaxLookAhead = 48;          // frames: kLookAheadSeconds at kMaxRate

    // Event thread, before the audio thread uses it (it allocates). Rates past kMaxRate are
    // taken as kMaxRate.
    explicit OutputLimiter(int outputRate);

    // Frames the output trails the input by.
    int delayFrames() const noexcept { return lookAhead_; }

    // Audio thread only; wait-free, no allocation. Limits `frames` frames of interleaved stereo
    // in place. Every input sample must be finite.
    void process(float* interleavedStereo, std::size_t frames) noexcept;

private:
    // A window of kMaxLookAhead + 1 frames: the look-ahead plus the frame going out.
    static constexpr int kRing = kMaxLookAhead + 1;

    int lookAhead_;             // frames
    int holdWindow_;            // frames: the look-ahead, the frame going out and the hold
    float releaseCoefficient_;  // share of the way back to 1 per frame
    std::size_t at_ = 0;        // frames processed so far

    // The input frames not yet out.
    std::array<float, 2 * kRing> delayed_{};
    // Sliding minimum of the needed gains over the hold window: a ring of frame numbers, and the
    // gain each needs, rising from front to back.
    std::vector<std::size_t> minQueue_;
    std::vector<float> needed_;
    std::size_t queueFront_ = 0, queueSize_ = 0;
    // The held minimum after its release, over the window, and their sum: their mean is the gain.
    std::array<float, kRing> released_{};
    double releasedSum_;
    float lastReleased_ = 1.0f;
};

}  // namespace turnova::sound
