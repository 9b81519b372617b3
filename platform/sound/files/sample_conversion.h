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
// Unsigned8, float for the others), at memory speed where the processor allows: Int24 has an
// SSSE3 path on x86, chosen at the first call, beside the portable one every target builds.
// Returns how many non-finite results were made silence (only Float64 can make them).
std::int64_t convertSamples(PcmEncoding encoding, const unsigned char* in, void* out, std::size_t samples) noexcept;

// Any thread. NaN and infinities in `count` float samples become silence (they would reach the
// output as full-scale noise, or silence every other voice of the mix). Returns the count.
std::int64_t silenceNonFinite(float* samples, std::size_t count) noexcept;

}  // namespace turnova::sound
