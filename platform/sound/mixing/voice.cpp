/*
 * Plays one wave into a stereo mix, block by block, smoothing changes of pitch, gain and position.
 * The event thread leaves its requests in atomics; render picks them up through applyControls,
 * renders the main head and a fading tail into scratch, mixes both and publishes the cursors. A
 * jump or a stop moves the old sound to the tail, so that it fades out while the main head goes on
 * elsewhere or falls silent. Play tokens and request sequence numbers let the audio thread tell a
 * new request from one it has already handled.
 */
#include "platform/sound/mixing/voice.h"

#include <algorithm>
#include <cmath>

namespace turnova::sound {

namespace {

// kMaxFrames is 2^40 - 1, so it also serves as the mask of the low 40 bits.
constexpr std::uint64_t kFrameMask = static_cast<std::uint64_t>(kMaxFrames);
// Volume and pan changes glide over a block, from the gains at the end of the block before, as
// the pitch does; over this long at least, where blocks are shorter, so that a thrown pan or a
// reset volume does not click.
constexpr double kGlideSeconds = 0.004;
constexpr double kFadeSeconds = 0.0015;  // crossfade of a jump, fade of a start or a stop

// Amplitude, not power: -600 (-6 dB) gives 10^-0.3, about 0.5.
float gainOf(std::int32_t hundredthsDb) noexcept { return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0)); }

}  // namespace

// The wave must not be null. frequency_ reads through wave_, which is declared before it and so is
// already set; the parameter has been moved from by then.
Voice::Voice(std::shared_ptr<const WaveData> wave, OutputRest* rest)
    : wave_(std::move(wave)), rest_(rest), frequency_(wave_->sampleRate) {}

void Voice::play() {
    std::uint64_t expected = 0;
    // Succeeds only from stopped, so a play on a playing voice neither restarts it nor uses up a
    // token.
    if (playToken_.compare_exchange_strong(expected, nextPlayToken_, std::memory_order_acq_rel))
        ++nextPlayToken_;
    if (rest_) rest_->wake();
}

void Voice::stop() { playToken_.store(0, std::memory_order_release); }

void Voice::setPositionFrames(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, wave_->frames);
    // The sequence number makes a second move to the same frame count as new. It is cut to the 24
    // bits left above the frame.
    const std::uint64_t sequence = nextRequestSequence_++ & 0xFFFFFFu;
    positionRequest_.store(sequence << 40 | static_cast<std::uint64_t>(frame), std::memory_order_release);
    if (rest_) rest_->wake();
}

Voice::FrameCursors Voice::cursorFrames() const {
    // Both cursors come from one load, so they belong to the same block.
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const auto write = static_cast<std::int64_t>(p & kFrameMask);
    return {write - static_cast<std::int64_t>(p >> 40), write};
}

void Voice::applyControls(int outputRate, int blockFrames) noexcept {
    fadeFrames_ = std::max(1, static_cast<int>(kFadeSeconds * outputRate));

    const std::int32_t frequency = frequency_.load(std::memory_order_relaxed);
    if (frequency != seenFrequency_ || outputRate != seenOutputRate_) {
        // 32.32 fixed point: 44100 Hz into 48000 gives 0.91875 x 2^32. A frequency below 1 counts
        // as 1, so the head keeps moving.
        step_ = (static_cast<std::uint64_t>(std::max(frequency, 1)) << 32) / static_cast<std::uint64_t>(outputRate);
        // A step in another output rate's frames is no place to glide from.
        if (outputRate != seenOutputRate_) stepBefore_ = step_;
        seenFrequency_ = frequency;
        seenOutputRate_ = outputRate;
    }

    const std::int32_t volume = volume_.load(std::memory_order_relaxed);
    const std::int32_t pan = pan_.load(std::memory_order_relaxed);
    if (volume != seenVolume_ || pan != seenPan_) {
        const bool first = seenVolume_ > 0;
        seenVolume_ = volume;
        seenPan_ = pan;
        const float gain = gainOf(volume);
        // Pan only attenuates the far side: 600 halves the left and leaves the right at full gain.
        targetLeft_ = pan > 0 ? gain * gainOf(-pan) : gain;
        targetRight_ = pan < 0 ? gain * gainOf(pan) : gain;
        // The first block has no earlier gain to glide from, so it starts at the target rather
        // than rising from zero.
        if (first) {
            gainLeft_ = targetLeft_;
            gainRight_ = targetRight_;
            glideLeft_ = 0;
        } else {
            // The glide sets out from the current gains, so a change that arrives in the middle of
            // another one does not jump.
            glideLeft_ = std::max({1, blockFrames, static_cast<int>(kGlideSeconds * outputRate)});
            stepLeft_ = (targetLeft_ - gainLeft_) / static_cast<float>(glideLeft_);
            stepRight_ = (targetRight_ - gainRight_) / static_cast<float>(glideLeft_);
        }
    }

    // A fade in progress finishes first; what arrived meanwhile is applied after it.
    if (fadeLeft_ > 0) return;
    const std::uint64_t request = positionRequest_.load(std::memory_order_acquire);
    if ((request >> 40) != seenRequest_) {
        seenRequest_ = request >> 40;
        const ReadHead at{static_cast<std::int64_t>(request & kFrameMask), 0};
        if (main_.active) {
            tail_ = main_;
            fadeLeft_ = fadeFrames_;
        }
        main_.at = at;
    }
    const std::uint64_t token = playToken_.load(std::memory_order_acquire);
    if (token == 0 && main_.active) {
        // After a jump in this same block the tail already holds the sound last heard; the main
        // head has not sounded at its new place and is dropped. Otherwise the tail takes a copy,
        // and main_.at stays where the stop fell, for a later play to resume from.
        if (!tail_.active) tail_ = main_;
        main_.active = false;
        fadeLeft_ = fadeFrames_;
    } else if (token != 0 && token != seenToken_ && !main_.active) {
        main_.active = true;
        fadeLeft_ = fadeFrames_;
    }
    // Also taken when a stop and a play both fell between two blocks: the main head carries on,
    // and the end of the wave must clear the newer token.
    seenToken_ = token;
}

bool Voice::idle() const noexcept {
    // A pending move keeps even a stopped voice from being idle, since render has yet to apply it
    // and publish its cursors.
    return playToken_.load(std::memory_order_relaxed) == 0 && !main_.active && !(tail_.active && fadeLeft_ > 0) &&
           (positionRequest_.load(std::memory_order_relaxed) >> 40) == seenRequest_;
}

int Voice::renderHead(Head& head, const StepRamp& ramp, const SincTable& table, float* out, int frames) noexcept {
    // Plain copying needs a whole-frame position as well as unit pitch; a fraction left over from
    // an earlier pitch still has to be interpolated.
    if (ramp.from == kUnitStep && ramp.to == kUnitStep && head.at.fraction == 0)
        return copyFrames(*wave_, head.at, out, frames);
    return resample(*wave_, head.at, ramp, table, out, frames);
}

void Voice::publish(std::int64_t inflightFrames) noexcept {
    const std::int64_t write = std::clamp<std::int64_t>(main_.at.frame, 0, wave_->frames);
    std::int64_t behind = 0;
    if (main_.active) {
        // Frames in flight are output frames, the cursors source frames: 960 in flight at half a
        // source frame each put the play cursor 480 behind. The clamp below keeps it from going
        // under 0 and fits the distance into its 24 bits.
        behind = static_cast<std::int64_t>(static_cast<double>(inflightFrames) * static_cast<double>(step_) / static_cast<double>(kUnitStep));
        behind = std::clamp<std::int64_t>(behind, 0, std::min<std::int64_t>(write, 0xFFFFFF));
    }
    published_.store(static_cast<std::uint64_t>(write) | static_cast<std::uint64_t>(behind) << 40,
                     std::memory_order_release);
}

void Voice::render(float* mix, int frames, const RenderContext& context) noexcept {
    // Taken before applyControls, which may start the main head or set up a tail.
    const bool soundedBefore = main_.active || (tail_.active && fadeLeft_ > 0);
    applyControls(context.outputRate, frames);
    float* const scratchA = context.scratchA;
    float* const scratchB = context.scratchB;

    // The pitch glides from the last block's to this one's; a voice that was silent starts at
    // its own. Both heads move alike, so that a jump's crossfade joins two copies at one pitch.
    if (!soundedBefore) stepBefore_ = step_;
    const StepRamp ramp{stepBefore_, step_, frames};
    stepBefore_ = step_;
    // The kernel of the ramp's faster end: what it band-limits there is band-limited all along.
    const SincTable& table = context.tables->forRatio(ramp.largestRatio());
    // Kept from before rendering: a head that reaches its end below turns inactive, yet what it
    // rendered in this block must still be mixed.
    const bool mainOn = main_.active;
    const bool tailOn = tail_.active && fadeLeft_ > 0;
    if (mainOn) {
        const int rendered = renderHead(main_, ramp, table, scratchA, frames);
        if (rendered < frames || main_.at.frame >= wave_->frames) {
            main_.active = false;
            std::uint64_t expected = seenToken_;
            // Clears only the token this block played under; if a stop and a new play came in
            // meanwhile, the newer token survives.
            playToken_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        }
    }
    // A fade may span blocks: with 72 frames to go and blocks of 48, the tail renders 48 now and
    // 24 in the next.
    const int tailFrames = tailOn ? std::min(frames, fadeLeft_) : 0;
    if (tailOn) renderHead(tail_, ramp, table, scratchB, tailFrames);

    // Nothing sounds, so the gains can jump to their targets unheard. Clearing fadeLeft_ matters
    // when a wave ended during its fade-in, as applyControls would go on holding back requests.
    // Publishing still shows a move made while stopped.
    if (!mainOn && !tailOn) {
        fadeLeft_ = 0;
        tail_.active = false;
        if (glideLeft_ > 0) {
            gainLeft_ = targetLeft_;
            gainRight_ = targetRight_;
            glideLeft_ = 0;
        }
        publish(context.inflightFrames);
        return;
    }

    if (mainOn && !tailOn && fadeLeft_ == 0 && glideLeft_ == 0) {
        const float l = gainLeft_, r = gainRight_;
        for (int i = 0; i < frames; ++i) {
            mix[2 * i] += l * scratchA[2 * i];
            mix[2 * i + 1] += r * scratchA[2 * i + 1];
        }
    } else {
        const float inverseFade = 1.0f / static_cast<float>(fadeFrames_);
        for (int i = 0; i < frames; ++i) {
            if (glideLeft_ > 0) {
                // The last step lands on the target itself, dropping the rounding error of the
                // additions.
                if (--glideLeft_ == 0) {
                    gainLeft_ = targetLeft_;
                    gainRight_ = targetRight_;
                } else {
                    gainLeft_ += stepLeft_;
                    gainRight_ += stepRight_;
                }
            }
            float left = 0.0f, right = 0.0f;
            if (fadeLeft_ > 0) {
                --fadeLeft_;
                // Counted down first, so over 72 frames the weight runs from 71/72 to 0. The main
                // head gets the rest; with one head missing, the same weights make a plain fade-in
                // or fade-out.
                const float out = static_cast<float>(fadeLeft_) * inverseFade;  // weight of the tail
                if (mainOn) {
                    left = (1.0f - out) * scratchA[2 * i];
                    right = (1.0f - out) * scratchA[2 * i + 1];
                }
                if (tailOn && i < tailFrames) {
                    left += out * scratchB[2 * i];
                    right += out * scratchB[2 * i + 1];
                }
            } else if (mainOn) {
                left = scratchA[2 * i];
                right = scratchA[2 * i + 1];
            }
            mix[2 * i] += gainLeft_ * left;
            mix[2 * i + 1] += gainRight_ * right;
        }
    }
    // applyControls takes an active tail to mean a jump in its own block, so a finished one must
    // not linger.
    if (fadeLeft_ == 0) tail_.active = false;
    publish(context.inflightFrames);
}

}  // namespace turnova::sound
