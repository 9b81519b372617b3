/*
 * Passes interleaved stereo from one pushing thread to one popping thread without locks. Both
 * positions are running totals that only grow: their difference is what the ring holds, and the
 * mask turns each into a place. Each side publishes its total with release after copying, and the
 * other reads it with acquire.
 */
#include "platform/sound/recording/recording_ring.h"

#include <algorithm>
#include <bit>

namespace turnova::sound {

// Asking for 1000 frames gives 1024, so 2048 floats and a mask of 1023; asking for 0 gives room
// for one.
RecordingRing::RecordingRing(std::size_t frames)
    : samples_(2 * std::bit_ceil(std::max<std::size_t>(frames, 1))), mask_(samples_.size() / 2 - 1) {}

bool RecordingRing::push(const float* stereo, std::size_t frames) noexcept {
    const std::uint64_t in = pushed_.load(std::memory_order_relaxed);
    const std::uint64_t out = popped_.load(std::memory_order_acquire);
    if (frames > capacityFrames() - (in - out)) {
        droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
        droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // In at most two runs: to the ring's end, then from its start.
    const std::size_t at = static_cast<std::size_t>(in) & mask_;
    // With a capacity of 1024, 100 frames at place 1000 go in as 24 and then 76.
    const std::size_t first = std::min(frames, capacityFrames() - at);
    std::copy(stereo, stereo + 2 * first, samples_.begin() + static_cast<std::ptrdiff_t>(2 * at));
    std::copy(stereo + 2 * first, stereo + 2 * frames, samples_.begin());
    pushed_.store(in + frames, std::memory_order_release);
    return true;
}

std::size_t RecordingRing::pop(float* stereo, std::size_t frames) noexcept {
    const std::uint64_t out = popped_.load(std::memory_order_relaxed);
    const std::uint64_t in = pushed_.load(std::memory_order_acquire);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, in - out));
    const std::size_t at = static_cast<std::size_t>(out) & mask_;
    const std::size_t first = std::min(n, capacityFrames() - at);
    std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(2 * at),
              samples_.begin() + static_cast<std::ptrdiff_t>(2 * (at + first)), stereo);
    std::copy(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(2 * (n - first)), stereo + 2 * first);
    // Stored after the copy: sooner, push() could overwrite frames still being read.
    popped_.store(out + n, std::memory_order_release);
    return n;
}

}  // namespace turnova::sound
