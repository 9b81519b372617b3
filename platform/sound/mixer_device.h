#pragma once

#include <memory>

#include "platform/sound/mixing/mixer.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/loader_thread.h"
#include "platform/sound/files/wave_cache.h"

namespace turnova::sound {

// A device object: makes buffers that play through the system's one mixer, sharing the samples
// of every unchanged file with the other devices of the system.
class MixerDevice final : public SoundDevice {
public:
    // Without a loader, a buffer is made once the whole file is in memory (offline systems).
    MixerDevice(std::shared_ptr<Mixer> mixer, std::shared_ptr<WaveCache> cache, std::shared_ptr<LoaderThread> loader)
        : mixer_(std::move(mixer)), cache_(std::move(cache)), loader_(std::move(loader)) {}

    // Event thread only. Throws SoundError naming the file and the reason.
    std::shared_ptr<SoundBuffer> createBufferFromFile(const std::string& path) override;

private:
    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<WaveCache> cache_;
    std::shared_ptr<LoaderThread> loader_;
};

}  // namespace turnova::sound
