#include "platform/sound/mixing/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/sound/realtime/audio_thread.h"
#include "platform/interfaces/sound_buffer.h"

namespace turnova::sound {

Mixer::Mixer(int outputRate)
    : outputRate_(outputRate > 0 ? outputRate : throw std::invalid_argument("output rate must be positive")),
      tables_(static_cast<double>(kFrequencyMax) / outputRate),
      current_(nullptr),
      owned_(std::make_unique<VoiceList>()),
      scratchA_(2 * kMaxBlockFrames),
      scratchB_(2 * kMaxBlockFrames),
      limiter_(outputRate),
      fadeStep_(static_cast<float>(1.0 / (kEndFadeSeconds * outputRate))) {
    current_.store(owned_.get(), std::memory_order_seq_cst);
}

Mixer::~Mixer() = default;

void Mixer::setOutputRate(int samplesPerSec) {
    requireNotAudioThread("Mixer::setOutputRate");
    if (samplesPerSec <= 0) throw std::invalid_argument("output rate must be positive");
    if (samplesPerSec == outputRate_) return;
    if (rendering_.load(std::memory_order_seq_cst))
        throw std::logic_error("Mixer::setOutputRate while a render is under way");
    outputRate_ = samplesPerSec;
    tables_ = SincTableSet(static_cast<double>(kFrequencyMax) / samplesPerSec);
    limiter_ = OutputLimiter(samplesPerSec);
    fadeStep_ = static_cast<float>(1.0 / (kEndFadeSeconds * samplesPerSec));
}

void Mixer::setBlockFrames(int frames) {
    blockFrames_.store(std::clamp(frames, 1, kMaxBlockFrames), std::memory_order_relaxed);
}

std::shared_ptr<Voice> Mixer::addVoice(std::shared_ptr<const WaveData> wave) {
    requireNotAudioThread("Mixer::addVoice");
    auto voice = std::make_shared<Voice>(std::move(wave), &rest_);
    auto list = std::make_unique<VoiceList>(*owned_);
    list->voices.push_back(voice.get());
    voices_.push_back(voice);
    publish(std::move(list), nullptr);
    return voice;
}

void Mixer::removeVoice(const std::shared_ptr<Voice>& voice) {
    requireNotAudioThread("Mixer::removeVoice");
    auto owner = std::find(voices_.begin(), voices_.end(), voice);
    if (owner == voices_.end()) return;
    std::shared_ptr<Voice> removed = std::move(*owner);
    voices_.erase(owner);
    // The program's end releases every buffer just after asking for the fade, before a block has
    // rendered it: taken out now, the voices would stop dead, a click at the end of every set.
    if (fadeOutRequested_.load(std::memory_order_acquire)) {
        fadingAtTheEnd_.push_back(std::move(removed));
        return;
    }
    auto list = std::make_unique<VoiceList>(*owned_);
    std::erase(list->voices, removed.get());
    publish(std::move(list), std::move(removed));
    collectRetired();
}

void Mixer::publish(std::unique_ptr<VoiceList> list, std::shared_ptr<Voice> removed) {
    current_.store(list.get(), std::memory_order_seq_cst);
    // A render that loaded the old list is the one in progress now, if any; it has finished
    // once one more render has completed.
    const std::uint64_t after = completed_.load(std::memory_order_seq_cst) + 1;
    retired_.push_back({after, std::move(owned_), std::move(removed), nullptr});
    owned_ = std::move(list);
}

void Mixer::setRecording(std::shared_ptr<RecordingRing> ring) {
    requireNotAudioThread("Mixer::setRecording");
    recording_.store(ring.get(), std::memory_order_seq_cst);
    // As for a voice list: a render that loaded the old ring has finished once one more has.
    const std::uint64_t after = completed_.load(std::memory_order_seq_cst) + 1;
    retired_.push_back({after, nullptr, nullptr, std::move(recordingOwned_)});
    recordingOwned_ = std::move(ring);
    collectRetired();
    // The file keeps the set's time: silence is written too, so the output renders it.
    if (recordingOwned_) rest_.wake();
}

void Mixer::collectRetired() {
    requireNotAudioThread("Mixer::collectRetired");
    if (retired_.empty()) return;
    // Every list retired so far was replaced before this load. A render that starts after it
    // sets rendering_ before it loads the list, so (all of it sequentially consistent) it finds
    // the current one; with no render under way, nothing can still read a retired list.
    if (!rendering_.load(std::memory_order_seq_cst)) {
        retired_.clear();
        return;
    }
    const std::uint64_t done = completed_.load(std::memory_order_seq_cst);
    std::erase_if(retired_, [done](const Retired& r) { return r.afterRenders <= done; });
}

void Mixer::silenceAll() {
    requireNotAudioThread("Mixer::silenceAll");
    for (const auto& voice : voices_) voice->stop();
}

void Mixer::render(float* out, std::size_t frames) noexcept {
    AudioThreadScope audioThread;
    rendering_.store(true, std::memory_order_seq_cst);
    const VoiceList* list = current_.load(std::memory_order_seq_cst);
    RecordingRing* const recording = recording_.load(std::memory_order_seq_cst);
    const int block = blockFrames_.load(std::memory_order_relaxed);
    // What the limiter holds back is on its way to the listener too.
    const bool limiting = limiting_.load(std::memory_order_relaxed);
    const std::int64_t inflight = inflight_.load(std::memory_order_relaxed) + (limiting ? limiter_.delayFrames() : 0);
    const bool fading = fadeOutRequested_.load(std::memory_order_acquire);
    const RenderContext context{outputRate_, inflight, &tables_, scratchA_.data(), scratchB_.data()};
    std::size_t done = 0;
    bool heard = false;
    while (done < frames) {
        const int n = static_cast<int>(std::min<std::size_t>(frames - done, static_cast<std::size_t>(block)));
        float* mix = out + 2 * done;
        std::fill(mix, mix + 2 * n, 0.0f);
        for (Voice* voice : list->voices)
            voice->render(mix, n, context);
        // std::clamp passes NaN through; a select keeps the loop free of branches.
        for (int i = 0; i < 2 * n; ++i)
            mix[i] = std::fabs(mix[i]) <= std::numeric_limits<float>::max() ? mix[i] : 0.0f;
        if (limiting) limiter_.process(mix, static_cast<std::size_t>(n));
        if (fading) {
            for (int i = 0; i < n; ++i) {
                fadeGain_ = std::max(0.0f, fadeGain_ - fadeStep_);
                mix[2 * i] *= fadeGain_;
                mix[2 * i + 1] *= fadeGain_;
            }
        }
        for (int i = 0; i < 2 * n; ++i) {
            mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
            heard |= mix[i] != 0.0f;
        }
        done += static_cast<std::size_t>(n);
    }
    if (recording) recording->push(out, frames);
    if (fading && fadeGain_ == 0.0f) fadedOut_.store(true, std::memory_order_release);
    quiet_ = !heard && !recording && (!fading || fadeGain_ == 0.0f) &&
             std::all_of(list->voices.begin(), list->voices.end(), [](const Voice* v) { return v->idle(); });
    completed_.fetch_add(1, std::memory_order_seq_cst);
    rendering_.store(false, std::memory_order_seq_cst);
}

bool Mixer::beginRest() noexcept {
    if (!quiet_) return false;
    rest_.beginRest();
    // The voice list is read as a render reads it, so that collectRetired() keeps it meanwhile.
    rendering_.store(true, std::memory_order_seq_cst);
    const VoiceList* list = current_.load(std::memory_order_seq_cst);
    const bool fading = fadeOutRequested_.load(std::memory_order_acquire);
    const bool still = recording_.load(std::memory_order_seq_cst) == nullptr && (!fading || fadeGain_ == 0.0f) &&
                       std::all_of(list->voices.begin(), list->voices.end(), [](const Voice* v) { return v->idle(); });
    rendering_.store(false, std::memory_order_seq_cst);
    if (!still) {
        quiet_ = false;
        rest_.endRest();
    }
    return still;
}

}  // namespace turnova::sound
