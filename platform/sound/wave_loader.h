#pragma once

#include <memory>
#include <string>

#include "platform/sound/wave_data.h"

namespace turnova::sound {

// Reads a whole wave file into memory through libsndfile.
// Accepts RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and RF64 with 8, 16, 24, 32-bit integer or 32,
// 64-bit float samples, mono or stereo, sample rate 100..100000 Hz. Refuses compressed
// encodings, other containers, more channels, truncated files and inconsistent headers.
// Event thread only (reads the file; may take long). Throws SoundError naming the file and the
// reason; nothing is kept then.
std::shared_ptr<const WaveData> loadWaveFile(const std::string& path);

}  // namespace turnova::sound
