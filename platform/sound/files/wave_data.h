#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/files/sample_memory.h"

namespace turnova::sound {

// How the samples are held in memory. 8 and 16-bit files are kept as 16-bit integers; 24 and
// 32-bit integer and 32 and 64-bit float files as 32-bit float (24 bits of mantissa hold 24-bit
// data exactly; 32-bit integer and 64-bit float data lose only what lies below -140 dBFS).
enum class SampleStorage { Int16, Float32 };

// One wave file's samples, interleaved, immutable once loaded. Shared between the event thread
// (which owns it) and the audio thread (which only reads it while the mixer holds the voice).
struct WaveData {
    std::string path;
    int channels = 0;                  // 1 or 2
    std::int32_t sampleRate = 0;       // samples per second
    std::int64_t frames = 0;           // frames
    int fileBytesPerSample = 0;        // bytes per sample in the file's own layout
    SampleStorage storage = SampleStorage::Int16;
    std::int64_t silencedSamples = 0;  // non-finite samples of the file, played as 0
    SampleMemory samples;              // frames x channels, interleaved, as `storage` says

    const std::int16_t* int16Samples() const { return static_cast<const std::int16_t*>(samples.data()); }
    const float* floatSamples() const { return static_cast<const float*>(samples.data()); }

    // Bytes per frame of the file's layout: positions and cursors count these.
    std::int64_t fileBytesPerFrame() const { return std::int64_t{channels} * fileBytesPerSample; }
    std::int64_t fileDataBytes() const { return frames * fileBytesPerFrame(); }
    // Bytes held in memory for the samples.
    std::int64_t memoryBytes() const {
        return frames * channels * (storage == SampleStorage::Int16 ? 2 : 4);
    }
    // Sample `channel` of `frame` as a float in -1..1. Any thread; for tests and diagnostics.
    float sample(std::int64_t frame, int channel) const {
        const std::int64_t i = frame * channels + channel;
        return storage == SampleStorage::Int16 ? int16Samples()[i] * (1.0f / 32768.0f)
                                               : floatSamples()[i];
    }
};

}  // namespace turnova::sound
