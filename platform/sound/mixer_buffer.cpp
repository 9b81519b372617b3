/*
 * Translates the byte offsets and raw control values of a SoundBuffer into the frames and clamped
 * values of one mixer voice, which joins the mixer on construction and leaves it on destruction.
 */
#include "platform/sound/mixer_buffer.h"

#include <algorithm>

namespace turnova::sound {

// mixer_ is declared before voice_, so it is already set when addVoice is called through it; the
// parameter has been moved from by then.
MixerBuffer::MixerBuffer(std::shared_ptr<Mixer> mixer, std::shared_ptr<const WaveData> wave)
    : mixer_(std::move(mixer)), voice_(mixer_->addVoice(std::move(wave))) {}

MixerBuffer::~MixerBuffer() { mixer_->removeVoice(voice_); }

// With 4 bytes per frame, offset 10 gives frame 2.
void MixerBuffer::setPosition(std::int64_t bytes) {
    // Division rounds toward zero; negative offsets clamp to the start anyway.
    voice_->setPositionFrames(std::max<std::int64_t>(0, bytes) / voice_->wave().fileBytesPerFrame());
}

CursorPair MixerBuffer::cursors() const {
    const auto frames = voice_->cursorFrames();
    const std::int64_t bytesPerFrame = voice_->wave().fileBytesPerFrame();
    return {frames.play * bytesPerFrame, frames.write * bytesPerFrame};
}

void MixerBuffer::setVolume(std::int32_t hundredthsDb) {
    voice_->setVolume(std::clamp(hundredthsDb, kVolumeMin, kVolumeMax));
}

void MixerBuffer::setPan(std::int32_t hundredthsDb) { voice_->setPan(std::clamp(hundredthsDb, kPanMin, kPanMax)); }

void MixerBuffer::setFrequency(std::int32_t samplesPerSec) {
    voice_->setFrequency(std::clamp(samplesPerSec, kFrequencyMin, kFrequencyMax));
}

}  // namespace turnova::sound
