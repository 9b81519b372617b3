// libFuzzer target: any bytes handed to the wave loader either load into a consistent buffer
// that the mixer renders into finite samples within -1..1, or are refused with a SoundError;
// nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound/mixing/mixer.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/wave_loader.h"

namespace {

// A few blocks at the slowest and the fastest playback rates cover the resampler's two ends.
constexpr int kOutputRate = 48000;  // samples per second
constexpr int kBlocks = 4;

void renderOrAbort(const std::shared_ptr<const turnova::sound::WaveData>& wave) {
    static turnova::sound::Mixer mixer(kOutputRate);
    std::vector<float> out(2 * turnova::sound::Mixer::kMaxBlockFrames);
    for (std::int32_t frequency : {turnova::sound::kFrequencyMin, wave->sampleRate, turnova::sound::kFrequencyMax}) {
        auto voice = mixer.addVoice(wave);
        voice->setFrequency(frequency);
        voice->play();
        for (int block = 0; block < kBlocks; ++block) {
            mixer.render(out.data(), turnova::sound::Mixer::kMaxBlockFrames);
            for (float v : out)
                if (!(v >= -1.0f && v <= 1.0f)) {
                    std::fprintf(stderr, "output sample %g at %d Hz\n", double(v), int(frequency));
                    std::abort();
                }
        }
        mixer.removeVoice(voice);
        mixer.collectRetired();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An anonymous in-memory file, so that the loader reads it through its real path-based road.
    const int fd = memfd_create("wave", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        auto wave = turnova::sound::loadWaveFile(path);
        if (wave->channels < 1 || wave->channels > 2 || wave->frames < 0) std::abort();
        if (wave->frames > 0) {
            // Touch the last sample: a short allocation shows under AddressSanitizer.
            volatile float last = wave->sample(wave->frames - 1, wave->channels - 1);
            (void)last;
            renderOrAbort(wave);
        }
    } catch (const turnova::sound::SoundError&) {
    }
    close(fd);
    return 0;
}
