#pragma once

#include <cstddef>
#include <cstdint>

namespace turnova::sound {

// How a RIFF file's little-endian samples are stored, for the ones the loader converts itself.
enum class PcmEncoding {
    Unsigned8,  // 0..255, 128 the middle: into 16-bit samples
    Int24,      // three bytes: into float, as libsndfile scales it (1/2^23)
    Int32,      // into float (1/2^31)
    Float64,    // into float; what float cannot hold becomes infinite, then silence
};

// Any thread; the samples' own. Converts `samples` samples from `in` into `out` (int16 for
// Unsigned8, float for the others), at memory speed where the processor allows: on x86 the
// vector path is chosen once, at the first call, and a portable one stands beside it, the only
// one other targets build. Returns how many non-finite results were made silence (only Float64 can make them).
std::int64_t convertSamples(PcmEncoding encoding, const unsigned char* in, void* out, std::size_t samples) noexcept;

// Any thread. NaN and infinities in `count` float samples become silence (they would reach the
// output as full-scale noise, or silence every other voice of the mix). Returns the count.
std::int64_t silenceNonFinite(float* samples, std::size_t count) noexcept;

// Bytes each encoding takes per sample in the file.
constexpr std::size_t fileBytesPerSample(PcmEncoding encoding) {
    switch (encoding) {
        case PcmEncoding::Unsigned8: return 1;
        case PcmEncoding::Int24: return 3;
        case PcmEncoding::Int32: return 4;
        case PcmEncoding::Float64: return 8;
    }
    return 0;
}

}  // namespace turnova::sound
