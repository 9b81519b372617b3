// libFuzzer target: any bytes handed to the wave loader either load into a consistent buffer
// or are refused with a SoundError; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sound/sound_device.h"
#include "platform/sound/wave_loader.h"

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
        }
    } catch (const turnova::sound::SoundError&) {
    }
    close(fd);
    return 0;
}
