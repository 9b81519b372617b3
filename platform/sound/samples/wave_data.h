#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/sound/samples/sample_memory.h"

namespace turnova::sound {

// How the samples are held in memory. 8 and 16-bit files are kept as 16-bit integers; 24 and
// 32-bit integer and 32 and 64-bit float files as 32-bit float (24 bits of mantissa hold 24-bit
// data exactly; 32-bit integer and 64-bit float data lose only what lies below -140 dBFS).
enum class SampleStorage { Int16, Float32 };

// How far a wave's samples have been decoded into its memory. The loader thread moves it on
// (release) after each piece; the audio thread reads it (acquire) once a block and plays nothing
// past it. Movable only so that a wave can be built by value before anyone shares it.
class LoadFrontier {
public:
    enum class State : int { Loading, Whole, Failed };
    static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<State>::is_always_lock_free);

    LoadFrontier() = default;
    LoadFrontier(LoadFrontier&& other) noexcept
        : frames_(other.frames_.load(std::memory_order_relaxed)), state_(other.state_.load(std::memory_order_relaxed)) {}
    LoadFrontier& operator=(LoadFrontier&&) = delete;

    // Any thread; wait-free.
    std::int64_t frames() const noexcept { return frames_.load(std::memory_order_acquire); }
    State state() const noexcept { return state_.load(std::memory_order_acquire); }

    // The loader's thread only (or whoever decodes the wave).
    void begin() noexcept {
        frames_.store(0, std::memory_order_relaxed);
        state_.store(State::Loading, std::memory_order_release);
    }
    void advance(std::int64_t decodedFrames) noexcept { frames_.store(decodedFrames, std::memory_order_release); }
    void end(State state) noexcept { state_.store(state, std::memory_order_release); }

private:
    // A wave built whole in memory (tests, benchmarks) is readable throughout.
    std::atomic<std::int64_t> frames_{std::numeric_limits<std::int64_t>::max()};  // frames decoded
    std::atomic<State> state_{State::Whole};
};

// One wave file's samples, interleaved. Shared between the event thread (which owns it), the
// loader thread (which decodes the samples into it, a piece at a time, and moves the frontier)
// and the audio thread (which reads what lies before the frontier while the mixer holds the voice).
// Every field but the samples and the frontier is set before the wave is shared and never again.
struct WaveData {
    std::string path;
    int channels = 0;                  // 1 or 2
    std::int32_t sampleRate = 0;       // samples per second
    std::int64_t frames = 0;           // frames
    int fileBytesPerSample = 0;        // bytes per sample in the file's own layout
    SampleStorage storage = SampleStorage::Int16;
    std::int64_t silencedSamples = 0;  // non-finite samples of the file, played as 0; by the decoder,
                                       // to be read once the frontier's state is no longer Loading
    SampleMemory samples;              // frames x channels, interleaved, as `storage` says
    LoadFrontier frontier;

    // Any thread; wait-free. Frames that may be read now: all of them once the load is whole.
    std::int64_t readableFrames() const noexcept { return std::min(frames, frontier.frames()); }
    bool loading() const noexcept { return frontier.state() == LoadFrontier::State::Loading; }

    const std::int16_t* int16Samples() const { return static_cast<const std::int16_t*>(samples.data()); }
    const float* floatSamples() const { return static_cast<const float*>(samples.data()); }

    // Bytes per frame of the file's layout: positions and cursors count these.
    std::int64_t fileBytesPerFrame() const { return std::int64_t{channels} * fileBytesPerSample; }
    std::int64_t fileDataBytes() const { return frames * fileBytesPerFrame(); }
    // Bytes held in memory for the samples.
    std::int64_t memoryBytes() const {
        return frames * channels * (storage == SampleStorage::Int16 ? 2 : 4);
    }
    // Sample `channel` of `frame` as a float in -1..1 (0 past the frontier). Any thread; for
    // tests and diagnostics.
    float sample(std::int64_t frame, int channel) const {
        if (frame >= readableFrames()) return 0.0f;
        const std::int64_t i = frame * channels + channel;
        return storage == SampleStorage::Int16 ? int16Samples()[i] * (1.0f / 32768.0f)
                                               : floatSamples()[i];
    }
};

}  // namespace turnova::sound
