#pragma once

#include <memory>
#include <string>

#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/wave_cache.h"
#include "platform/sound/files/wave_data.h"

namespace turnova::sound {

// Reads a whole wave file into memory through libsndfile.
// Accepts RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and RF64 with 8, 16, 24, 32-bit integer or 32,
// 64-bit float samples, mono or stereo, sample rate 100..100000 Hz. Refuses anything but a
// regular file (without waiting on a FIFO or a device), compressed encodings, other containers,
// more channels, truncated files, inconsistent headers, files without samples, and files whose
// samples would not fit in the memory the program may still take. Non-finite float samples
// become silence, said once on stderr.
// With a cache, a file unchanged since its samples were last read (and still held) is not read
// again; what is read is remembered there. `root` prefixes the system files that tell the
// memory left (tests only; see readMemoryBudget).
// Event thread only (reads the file; may take long). Throws SoundError naming the file and the
// reason, LoadAbandoned when `progress` gave up; nothing is kept then.
std::shared_ptr<const WaveData> loadWaveFile(const std::string& path, const LoadProgress& progress = {},
                                             WaveCache* cache = nullptr, const std::string& root = "");

}  // namespace turnova::sound
