/*
 * Loads a file's samples through the shared cache and gives them a new mixer voice; loading comes
 * first, so a throw adds no voice.
 */
#include "platform/sound/mixer_device.h"

#include "platform/sound/mixer_buffer.h"
#include "platform/sound/files/wave_loader.h"

namespace turnova::sound {

std::shared_ptr<SoundBuffer> MixerDevice::createBufferFromFile(const std::string& path, const BufferDescription&,
                                                               const WaveFormat&, const LoadProgress& progress) {
    return std::make_shared<MixerBuffer>(mixer_, loadWaveFile(path, progress, cache_.get()));
}

}  // namespace turnova::sound
