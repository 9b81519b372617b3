#pragma once

#include <memory>

#include "platform/sound/mixer.h"
#include "platform/sound/sound_device.h"

namespace turnova::sound {

// A device object: makes buffers that play through the system's one mixer.
class MixerDevice final : public SoundDevice {
public:
    explicit MixerDevice(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    // Event thread only. The file's own format wins over `format`, which only documents what the
    // caller expected; `description` is accepted whatever its flags, as every buffer has all the
    // controls. Throws SoundError naming the file and the reason.
    std::shared_ptr<SoundBuffer> createBufferFromFile(const std::string& path, const BufferDescription& description,
                                                      const WaveFormat& format) override;

private:
    std::shared_ptr<Mixer> mixer_;
};

}  // namespace turnova::sound
