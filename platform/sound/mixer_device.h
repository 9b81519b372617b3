#pragma once

#include <memory>

#include "platform/sound/mixing/mixer.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/wave_cache.h"

namespace turnova::sound {

// A device object: makes buffers that play through the system's one mixer, sharing the samples
// of every unchanged file with the other devices of the system.
class MixerDevice final : public SoundDevice {
public:
    MixerDevice(std::shared_ptr<Mixer> mixer, std::shared_ptr<WaveCache> cache)
        : mixer_(std::move(mixer)), cache_(std::move(cache)) {}

    // Event thread only. The file's own format wins over `format`, which only documents what the
    // caller expected; `description` is accepted whatever its flags, as every buffer has all the
    // controls. Throws SoundError naming the file and the reason.
    std::shared_ptr<SoundBuffer> createBufferFromFile(const std::string& path, const BufferDescription& description,
                                                      const WaveFormat& format, const LoadProgress& progress) override;

private:
    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<WaveCache> cache_;
};

}  // namespace turnova::sound
