#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace turnova::sound {

// The output on its way to a recording: the audio thread copies each rendered block of
// interleaved stereo in, a writer thread takes it out for the file. One of each. When the writer
// falls behind (a slow disk), a block that finds no room is dropped whole and counted: the audio
// thread never waits for the disk.
class RecordingRing {
public:
    // Room for this many frames at least (the next power of two): the seconds a disk may stall.
    // Event thread; allocates.
    explicit RecordingRing(std::size_t frames);
    RecordingRing(const RecordingRing&) = delete;
    RecordingRing& operator=(const RecordingRing&) = delete;

    // Audio thread; wait-free, no allocation, no system call. Copies `frames` frames of `stereo`
    // in, or none when they do not all fit: then they count as dropped. Whether they went in.
    bool push(const float* stereo, std::size_t frames) noexcept;
    // Writer thread; wait-free. Moves up to `frames` frames out into `stereo`; how many it moved.
    std::size_t pop(float* stereo, std::size_t frames) noexcept;

    // Any thread. Frames the ring can hold, and what was dropped so far.
    std::size_t capacityFrames() const noexcept { return mask_ + 1; }
    std::uint64_t droppedFrames() const noexcept { return droppedFrames_.load(std::memory_order_relaxed); }
    std::uint64_t droppedBlocks() const noexcept { return droppedBlocks_.load(std::memory_order_relaxed); }

private:
    std::vector<float> samples_;  // capacity x 2, interleaved
    std::size_t mask_;            // capacity - 1, capacity a power of two
    // Frames ever put in and taken out; each written by one side only, apart so that the two
    // sides do not share a cache line.
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    alignas(64) std::atomic<std::uint64_t> popped_{0};
    alignas(64) std::atomic<std::uint64_t> droppedFrames_{0};
    std::atomic<std::uint64_t> droppedBlocks_{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace turnova::sound
