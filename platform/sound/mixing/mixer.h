#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound/mixing/output_limiter.h"
#include "platform/sound/recording/recording_ring.h"
#include "platform/sound/mixing/sinc_table.h"
#include "platform/sound/mixing/voice.h"
#include "platform/sound/realtime/output_rest.h"
#include "platform/sound/samples/wave_data.h"

namespace turnova::sound {

// Mixes any number of voices into interleaved float stereo at one output rate.
// The event thread adds and removes voices by publishing a new voice list; the audio thread
// renders from whichever list it finds at the start of each call. A removed voice and its
// samples are freed on the event thread: at once when no render call is under way (no stream,
// a lost or stalled one, or between two calls), otherwise once that call has finished; so the
// audio thread never reads freed memory and never frees anything itself.
class Mixer {
public:
    static constexpr int kMaxBlockFrames = 512;  // output frames per block at most

    explicit Mixer(int outputRate);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int outputRate() const { return outputRate_; }
    // Event thread only, while no stream renders (before the first start, or once a lost stream
    // has been closed). Makes the mixer render at `samplesPerSec` from its next call on, for an
    // output that came back at another rate: the kernels and the limiter are made for it, and
    // every voice takes its step and its kernel from it at its next block. Positions, controls
    // and voices stay as they are. Throws std::logic_error while a render is under way.
    void setOutputRate(int samplesPerSec);

    // Event thread only. The voice plays from the next block on.
    std::shared_ptr<Voice> addVoice(std::shared_ptr<const WaveData> wave);
    // Event thread only. The voice is silent from the next block on; it is freed here when no
    // render call is under way, otherwise by a later collectRetired().
    void removeVoice(const std::shared_ptr<Voice>& voice);
    // Event thread only. Stops every voice.
    void silenceAll();
    // Event thread only. Frees what the audio thread has confirmed it no longer reads.
    void collectRetired();
    // Event thread only. Voices removed but not yet freed, for tests and diagnostics.
    std::size_t retiredCount() const { return retired_.size(); }

    // Any thread. Output frames between the mixer and the listener, for the play cursor.
    void setInflightFrames(std::int64_t frames) noexcept { inflight_.store(frames, std::memory_order_relaxed); }
    // Output frames per block: the cursors move and commands take effect in steps of it.
    // Event thread only, before rendering starts; clamped to 1..kMaxBlockFrames.
    void setBlockFrames(int frames);
    int blockFrames() const { return blockFrames_.load(std::memory_order_relaxed); }

    // Event thread only, before rendering starts. Without the limiter (tests of the voices' own
    // timing, which its quarter millisecond of delay would shift) the mix goes straight to the clamp.
    void setLimiting(bool on) { limiting_.store(on, std::memory_order_relaxed); }

    // Event thread only. From the next block on the whole output fades to silence over
    // kEndFadeSeconds and stays silent: the end of the program, which would otherwise stop the
    // sound dead in the middle of a wave.
    void fadeOut() {
        fadeOutRequested_.store(true, std::memory_order_release);
        rest_.wake();
    }
    // Any thread. True once the fade has been rendered to its end.
    bool fadedOut() const { return fadedOut_.load(std::memory_order_acquire); }
    static constexpr double kEndFadeSeconds = 0.005;

    // Event thread only. From the next render on, every rendered frame is also copied into
    // `ring` (null: into none), as it goes out; the ring let go is kept until no render can
    // still be copying into it.
    void setRecording(std::shared_ptr<RecordingRing> ring);

    // Audio thread only (one thread at a time); wait-free, no allocation, no lock.
    // Overwrites `frames` frames of interleaved stereo in `out`. The output chain, in order: the
    // voices' mix; anything a voice made that is not a finite number becomes silence; the
    // limiter, so that loud decks together are turned down instead of clipped; the end's fade;
    // the clamp to -1..1; then a copy into the recording's ring, if there is one.
    void render(float* out, std::size_t frames) noexcept;

    // Any thread. Render calls completed so far.
    std::uint64_t renders() const { return completed_.load(std::memory_order_acquire); }

    // Audio thread only; wait-free. True when the last render call gave silence and nothing in
    // the mixer has anything to render: no voice plays, fades or waits for a move, nothing
    // records, no end's fade is under way. An output may then rest.
    bool quiet() const noexcept { return quiet_; }
    // Audio thread only; wait-free apart from one read(2). For an output about to rest: marks it
    // resting and looks once more, so that a play, a move or a recording from now on wakes it.
    // True when it may sleep on restFd() until then; false, and not marked, when something came.
    bool beginRest() noexcept;
    // The output's own threads (its audio thread, or the loop that watches restFd()); wait-free.
    // The output renders again.
    void endRest() noexcept { rest_.endRest(); }
    // Readable once something may sound; the output watches it while it rests.
    int restFd() const noexcept { return rest_.fd(); }

private:
    struct VoiceList {
        std::vector<Voice*> voices;
    };
    struct Retired {
        std::uint64_t afterRenders;  // freed once renders() reaches it
        std::unique_ptr<VoiceList> list;
        std::shared_ptr<Voice> voice;
        std::shared_ptr<RecordingRing> ring;
    };
    void publish(std::unique_ptr<VoiceList> list, std::shared_ptr<Voice> removed);

    // First, so that it outlives every voice that points to it.
    OutputRest rest_;
    int outputRate_;            // samples per second
    SincTableSet tables_;
    std::atomic<int> blockFrames_{kMaxBlockFrames};
    std::atomic<std::int64_t> inflight_{0};
    std::atomic<bool> limiting_{true};
    std::atomic<bool> fadeOutRequested_{false};
    std::atomic<bool> fadedOut_{false};
    std::atomic<VoiceList*> current_;
    std::atomic<RecordingRing*> recording_{nullptr};
    std::atomic<std::uint64_t> completed_{0};
    // True from before a render call loads the voice list until after it is done with it.
    std::atomic<bool> rendering_{false};
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
                  std::atomic<VoiceList*>::is_always_lock_free && std::atomic<RecordingRing*>::is_always_lock_free);

    // Event thread's own.
    std::unique_ptr<VoiceList> owned_;
    std::shared_ptr<RecordingRing> recordingOwned_;
    std::vector<std::shared_ptr<Voice>> voices_;
    // Voices released once the end's fade was asked for: they sound on under it, and go with the mixer.
    std::vector<std::shared_ptr<Voice>> fadingAtTheEnd_;
    std::vector<Retired> retired_;

    // Audio thread's own.
    std::vector<float> scratchA_;
    std::vector<float> scratchB_;
    OutputLimiter limiter_;
    float fadeStep_;           // of the gain per output frame during the end's fade
    float fadeGain_ = 1.0f;
    bool quiet_ = false;
};

}  // namespace turnova::sound
