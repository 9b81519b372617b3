#pragma once

#include <atomic>

namespace turnova::sound {

// Lets the output stream sleep while the mixer has nothing to sound, and wakes it the moment
// something may: whoever makes a voice play, moves a stopped one or starts a recording calls
// wake() after it. The stream marks itself resting with beginRest(), then looks once more at
// what would sound (Mixer::beginRest() does both), and only then sleeps until fd() is readable;
// the fences on both sides make sure that of a wake() and that last look, at least one sees the
// other.
class OutputRest {
public:
    // Throws std::system_error where no eventfd can be made.
    OutputRest();
    ~OutputRest();
    OutputRest(const OutputRest&) = delete;
    OutputRest& operator=(const OutputRest&) = delete;

    // Any thread but the audio thread, after the change that may sound; lock-free, and one
    // write(2) only while the stream rests.
    void wake() noexcept;

    // Audio thread only. Marks the stream resting and clears a wake left over from before.
    void beginRest() noexcept;
    // The stream's own threads. It runs again: wake() writes nothing until the next rest.
    void endRest() noexcept { resting_.store(false, std::memory_order_relaxed); }
    // Readable once wake() has been called during a rest; the stream polls it, never reads it
    // but in beginRest().
    int fd() const noexcept { return fd_; }

    // Any thread; wait-free.
    bool resting() const noexcept { return resting_.load(std::memory_order_relaxed); }

private:
    const int fd_;  // an eventfd, closed here: this room includes nothing of platform/common
    std::atomic<bool> resting_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace turnova::sound
