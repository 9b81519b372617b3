#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sound/mixing/resampler.h"
#include "platform/sound/mixing/sinc_table.h"
#include "platform/sound/realtime/output_rest.h"
#include "platform/sound/samples/wave_data.h"

namespace turnova::sound {

// Frames a position or cursor may reach: 40 bits, so that it packs with a sequence number or a
// distance into one 64-bit atomic.
constexpr std::int64_t kMaxFrames = (std::int64_t{1} << 40) - 1;

// What every voice of one mixer renders with: the mixer's own for the whole of a render call.
struct RenderContext {
    int outputRate = 0;                  // output frames per second
    std::int64_t inflightFrames = 0;     // output frames between the mixer and the listener
    const SincTableSet* tables = nullptr;
    float* scratchA = nullptr;           // 2 x the block's frames floats each, overwritten
    float* scratchB = nullptr;
};

// One playing copy of a wave. The event thread writes the controls (atomics) and reads the
// published cursors; the audio thread reads the controls at each block, renders, and publishes.
class Voice {
public:
    // `rest`, where given, is woken by a play and a move: a resting output comes back to sound
    // it, or to apply the move and publish the cursors it gives. It outlives the voice.
    explicit Voice(std::shared_ptr<const WaveData> wave, OutputRest* rest = nullptr);

    const WaveData& wave() const { return *wave_; }

    // Event thread only; each is one atomic store.
    void play();
    void stop();
    void setPositionFrames(std::int64_t frame);  // clamped to 0..frames
    void setFrequency(std::int32_t samplesPerSec) { frequency_.store(samplesPerSec, std::memory_order_relaxed); }
    void setVolume(std::int32_t hundredthsDb) { volume_.store(hundredthsDb, std::memory_order_relaxed); }
    void setPan(std::int32_t hundredthsDb) { pan_.store(hundredthsDb, std::memory_order_relaxed); }

    // Any thread; wait-free. The values last set.
    bool playing() const { return playToken_.load(std::memory_order_acquire) != 0; }
    std::int32_t frequency() const { return frequency_.load(std::memory_order_relaxed); }
    std::int32_t volume() const { return volume_.load(std::memory_order_relaxed); }
    std::int32_t pan() const { return pan_.load(std::memory_order_relaxed); }

    // Any thread; wait-free. As of the last block rendered: the first frame not yet consumed,
    // and the frame being heard (the write frame minus what is in flight to the device).
    struct FrameCursors {
        std::int64_t play = 0;
        std::int64_t write = 0;
    };
    FrameCursors cursorFrames() const;

    // Audio thread only; wait-free. Adds `frames` frames of this voice to the interleaved stereo
    // `mix`, using the context's scratch, applies the controls first and publishes the cursors
    // after.
    void render(float* mix, int frames, const RenderContext& context) noexcept;
    // Audio thread only; wait-free. True when the voice has nothing to render: it is stopped,
    // its fade is over and its last move has been applied.
    bool idle() const noexcept;

private:
    struct Head {
        ReadHead at;
        bool active = false;
    };
    void applyControls(int outputRate, int blockFrames) noexcept;
    int renderHead(Head& head, const StepRamp& ramp, const SincTable& table, float* out, int frames) noexcept;
    void publish(std::int64_t inflightFrames) noexcept;

    const std::shared_ptr<const WaveData> wave_;
    OutputRest* const rest_;

    // Written by the event thread.
    std::atomic<std::int32_t> frequency_;
    std::atomic<std::int32_t> volume_{0};
    std::atomic<std::int32_t> pan_{0};
    std::atomic<std::uint64_t> playToken_{0};        // 0 = stopped; a new value per play
    std::atomic<std::uint64_t> positionRequest_{0};  // sequence << 40 | frame
    std::uint64_t nextPlayToken_ = 1;                // event thread's own
    std::uint64_t nextRequestSequence_ = 1;          // event thread's own

    // Written by the audio thread.
    std::atomic<std::uint64_t> published_{0};  // write frame | (write - play) << 40
    static_assert(std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);

    // The audio thread's own.
    Head main_;
    Head tail_;                 // the sound being faded out after a jump or a stop
    std::uint64_t seenToken_ = 0;
    std::uint64_t seenRequest_ = 0;
    std::int32_t seenFrequency_ = -1;
    int seenOutputRate_ = 0;
    std::int32_t seenVolume_ = 1;  // an impossible value: the first block computes the gains
    std::int32_t seenPan_ = 0;
    std::uint64_t step_ = kUnitStep;        // 2^-32 source frames per output frame: the frequency's
    std::uint64_t stepBefore_ = kUnitStep;  // the same, at the end of the block before: this block glides from it
    float gainLeft_ = 0.0f, gainRight_ = 0.0f;          // current
    float targetLeft_ = 0.0f, targetRight_ = 0.0f;
    float stepLeft_ = 0.0f, stepRight_ = 0.0f;          // per output frame
    int glideLeft_ = 0;                                  // output frames of the glide to go
    int fadeLeft_ = 0;                                   // output frames of the fade to go
    int fadeFrames_ = 1;                                 // output frames of a whole fade
};

}  // namespace turnova::sound
