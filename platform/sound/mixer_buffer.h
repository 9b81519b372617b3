#pragma once

#include <memory>

#include "platform/sound/mixing/mixer.h"
#include "platform/interfaces/sound_buffer.h"
#include "platform/sound/mixing/voice.h"

namespace turnova::sound {

// A sound buffer played by the mixer as one voice. Event thread only, like every SoundBuffer;
// releasing the last reference silences the voice from the mixer's next block on.
class MixerBuffer final : public SoundBuffer {
public:
    MixerBuffer(std::shared_ptr<Mixer> mixer, std::shared_ptr<const WaveData> wave);
    ~MixerBuffer() override;

    void play() override { voice_->play(); }
    void stop() override { voice_->stop(); }
    void setPosition(std::int64_t bytes) override;
    CursorPair cursors() const override;
    bool playing() const override { return voice_->playing(); }

    std::int32_t volume() const override { return voice_->volume(); }
    void setVolume(std::int32_t hundredthsDb) override;
    std::int32_t pan() const override { return voice_->pan(); }
    void setPan(std::int32_t hundredthsDb) override;
    std::int32_t frequency() const override { return voice_->frequency(); }
    void setFrequency(std::int32_t samplesPerSec) override;
    std::int32_t fileFrequency() const override { return voice_->wave().sampleRate; }

    std::int64_t sizeBytes() const override { return voice_->wave().fileDataBytes(); }
    bool loading() const override { return voice_->wave().loading(); }
    std::int64_t loadedBytes() const override {
        return voice_->wave().readableFrames() * voice_->wave().fileBytesPerFrame();
    }

    const WaveData& wave() const { return voice_->wave(); }

private:
    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<Voice> voice_;
};

}  // namespace turnova::sound
