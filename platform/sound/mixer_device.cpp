/*
 * Turns a file path into a mixer-backed buffer, with samples decoded before return or left to the
 * loader.
 */
#include "platform/sound/mixer_device.h"

#include "platform/sound/mixer_buffer.h"
#include "platform/sound/files/wave_loader.h"

namespace turnova::sound {

std::shared_ptr<SoundBuffer> MixerDevice::createBufferFromFile(const std::string& path) {
    if (!loader_) return std::make_shared<MixerBuffer>(mixer_, loadWaveFile(path, cache_.get()));
    OpenedWave opened = openWaveFile(path, cache_.get(), "", loader_->bytesToGo());
    auto buffer = std::make_shared<MixerBuffer>(mixer_, std::move(opened.wave));
    // Queued only once the buffer exists, so if making it throws, the loader never receives this
    // decoder.
    if (opened.decoder) loader_->add(std::move(opened.decoder));
    return buffer;
}

}  // namespace turnova::sound
