#pragma once

// A wave built in memory from a function, whole (its frontier past every frame), for the tests
// that feed the mixing code without a file.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "platform/sound/samples/wave_data.h"

namespace turnova::test {

// `frames` frames of f(frame, channel), in -1..1, stored as `storage` says.
inline sound::WaveData makeWave(int rate, int channels, std::int64_t frames, sound::SampleStorage storage,
                         const std::function<double(std::int64_t, int)>& f) {
    sound::WaveData w;
    w.channels = channels;
    w.sampleRate = rate;
    w.frames = frames;
    w.storage = storage;
    w.fileBytesPerSample = storage == sound::SampleStorage::Int16 ? 2 : 4;
    w.samples = sound::SampleMemory::map(static_cast<std::size_t>(w.memoryBytes()));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = f(i, c);
            if (storage == sound::SampleStorage::Int16)
                static_cast<std::int16_t*>(w.samples.data())[i * channels + c] =
                    static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
            else
                static_cast<float*>(w.samples.data())[i * channels + c] = static_cast<float>(v);
        }
    return w;
}

}  // namespace turnova::test
