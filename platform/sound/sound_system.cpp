#include "platform/sound/sound_system.h"

#include <stdexcept>

#include "platform/sound/audio_thread.h"
#include "platform/sound/mixer_device.h"
#include "platform/sound/output_stream.h"

namespace turnova::sound {

MixerSoundSystem::MixerSoundSystem(std::shared_ptr<Mixer> mixer, std::unique_ptr<OutputStream> stream)
    : mixer_(std::move(mixer)), stream_(std::move(stream)) {}

// The stream goes first, so that the mixer is no longer called; buffers still held elsewhere
// keep the mixer alive, silent.
MixerSoundSystem::~MixerSoundSystem() { stream_.reset(); }

std::shared_ptr<SoundDevice> MixerSoundSystem::openDevice() {
    requireNotAudioThread("MixerSoundSystem::openDevice");
    mixer_->collectRetired();
    return std::make_shared<MixerDevice>(mixer_);
}

void MixerSoundSystem::silenceAll() { mixer_->silenceAll(); }

void MixerSoundSystem::render(float* interleavedStereo, std::size_t frames) {
    if (stream_) throw std::logic_error("render() is for offline sound systems; this one has an output stream");
    mixer_->render(interleavedStereo, frames);
}

std::uint64_t MixerSoundSystem::underruns() const { return stream_ ? stream_->underruns() : 0; }
double MixerSoundSystem::streamLatency() const { return stream_ ? stream_->streamLatency() : 0.0; }
double MixerSoundSystem::deviceLowLatency() const { return stream_ ? stream_->deviceLowLatency() : 0.0; }
std::string MixerSoundSystem::deviceName() const { return stream_ ? stream_->deviceName() : std::string(); }

std::unique_ptr<MixerSoundSystem> openDefaultSoundSystem() {
    requireNotAudioThread("openDefaultSoundSystem");
    auto stream = std::make_unique<OutputStream>();
    auto mixer = std::make_shared<Mixer>(stream->sampleRate());
    stream->start(mixer);
    return std::make_unique<MixerSoundSystem>(std::move(mixer), std::move(stream));
}

std::unique_ptr<MixerSoundSystem> makeOfflineSoundSystem(int outputRate) {
    return std::make_unique<MixerSoundSystem>(std::make_shared<Mixer>(outputRate), nullptr);
}

}  // namespace turnova::sound
