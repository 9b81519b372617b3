#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace turnova::test {

// A native PipeWire capture stream on a sink's monitor, which timestamps every frame on the
// graph's clock: what the sink took in each cycle, from the cycle's start. For timing what a
// program plays into a private PipeWire (SoundServer on PipeWire; the process must have its
// variables). Event thread: the one that made it; the stream's callbacks run on PipeWire's.
class PipeWireRecorder {
public:
    // Connects to the daemon that PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE name and asks to
    // capture the monitor of `sinkName` in float stereo at `rate` samples per second, with room
    // for `seconds`. active() false with why set when it cannot.
    PipeWireRecorder(const std::string& sinkName, int rate, double seconds, std::string& why);
    ~PipeWireRecorder();
    PipeWireRecorder(const PipeWireRecorder&) = delete;
    PipeWireRecorder& operator=(const PipeWireRecorder&) = delete;

    bool active() const { return stream_ != nullptr; }
    int rate() const { return rate_; }  // samples per second

    // Waits up to `milliseconds` for the first frames; whether they came.
    bool waitForFrames(int milliseconds) const;
    // Stops keeping frames.
    void stop() { keeping_.store(false, std::memory_order_release); }
    // Frames kept so far, in order; safe to read after stop().
    std::size_t frames() const { return kept_.load(std::memory_order_acquire); }
    const std::vector<float>& left() const { return left_; }
    // Frames the graph's cycles carried, the last one seen (0 before the first).
    int quantumFrames() const { return quantum_.load(std::memory_order_relaxed); }
    // Microseconds on CLOCK_MONOTONIC at which frame `i` was taken in by the sink: the start of
    // its cycle plus its place in it.
    double timeOfFrame(std::size_t i) const;
    // Any thread. Now on CLOCK_MONOTONIC, in microseconds, the clock timeOfFrame() uses.
    static std::uint64_t now();

private:
    static void onProcess(void* self) noexcept;

    struct Cycle {
        std::size_t firstFrame;
        std::uint64_t usecs;
    };

    int rate_ = 0;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    struct Hook;
    std::unique_ptr<Hook> hook_;
    std::vector<float> left_;
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> kept_{0};
    std::atomic<std::size_t> cycleCount_{0};
    std::atomic<bool> keeping_{true};
    std::atomic<int> quantum_{0};
};

}  // namespace turnova::test
