#pragma once

#include <cstdint>

#include "platform/sound/mixing/sinc_table.h"
#include "platform/sound/samples/wave_data.h"

namespace turnova::sound {

// A reading position in a wave: a frame and the fraction past it, in 2^-32 of a frame.
struct ReadHead {
    std::int64_t frame = 0;
    std::uint32_t fraction = 0;
};

// Fixed-point step of 2^-32 source frames per output frame.
constexpr std::uint64_t kUnitStep = std::uint64_t{1} << 32;

// How the step moves across one block: output frame i (0 to over - 1) moves the head on by
// from + (to - from) (i + 1) / over, rounded down, so that the pitch glides from the block before
// to this block's without a jump at the block's edge, the last frame steps by `to` exactly, and
// the head's position stays an exact sum of whole 2^-32 steps. A ramp whose two ends are the same
// is a constant step.
struct StepRamp {
    std::uint64_t from = kUnitStep;  // 2^-32 source frames per output frame, the block before's
    std::uint64_t to = kUnitStep;    // this block's
    int over = 1;                    // output frames of the block, at least 1

    static StepRamp constant(std::uint64_t step) { return {step, step, 1}; }
    // Source frames per output frame at the ramp's faster end: what its kernel must band-limit.
    double largestRatio() const {
        return static_cast<double>(from > to ? from : to) / static_cast<double>(kUnitStep);
    }
};

// The instruction sets the resampler's inner loops are built for, from the least preferred to
// the most: plain C++, one float at a time, which every target compiles; on x86, SSE2, which
// every x86-64 processor has, in 4-float vectors; on 64-bit ARM, NEON, which every such
// processor has, in the same 4-float vectors; on x86, AVX2 with FMA in 8-float vectors.
// resample() takes the most preferred one the processor runs, chosen once when the program
// starts; a build for another family holds only the plain one.
enum class ResamplerIsa { Portable, Sse2, Neon, Avx2Fma };

// Any thread. Whether this build holds `isa` and this processor, and the system's saving of its
// registers, runs it.
bool isaSupported(ResamplerIsa isa);
// Any thread. The instruction set resample() uses.
ResamplerIsa resamplerIsa();

// Audio thread; wait-free, no allocation. Renders up to `frames` output frames of interleaved
// stereo into `out` (overwriting it), reading the wave from `head` and moving it by the ramp's
// step per frame (`frames` may be fewer than the ramp's `over`: a head that fades out early),
// band-limited by `table`, which must serve the ramp's largest ratio. Mono sources come out on
// both channels. Frames past the wave's load frontier count as silence. Stops when the head
// reaches the end of the wave, zero-fills the rest and returns the frames rendered before that.
int resample(const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table,
             float* out, int frames) noexcept;
// The same on a given instruction set, which isaSupported() must have allowed: for tests and
// benchmarks that hold them against each other. Audio thread; wait-free.
int resampleOn(ResamplerIsa isa, const WaveData& wave, ReadHead& head, const StepRamp& ramp,
               const SincTable& table, float* out, int frames) noexcept;

// The same without interpolation: one source frame per output frame, for a step of exactly one
// frame with no fraction. Audio thread; wait-free.
int copyFrames(const WaveData& wave, ReadHead& head, float* out, int frames) noexcept;

}  // namespace turnova::sound
