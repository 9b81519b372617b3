#pragma once

#include <cstddef>
#include <vector>

namespace turnova::bench {

// How far a tone played under a moving ratio strays from the continuous chirp its settings
// describe. The settings are one ratio per block (source frames per output frame, reached at the
// block's end); between two the ratio runs in a straight line, and the chirp's phase is the
// ratio's integral. The output's analytic signal (through an FFT) is turned back by the chirp's
// phase at the delay that fits best (each resampler has its own delay), which leaves the complex
// envelope: constant for a perfect player, whatever its delay and gain. What moves in it faster
// than kSlowHz (a ratio held per block and jumping at the next moves it at the block rate) is the
// error; what moves slower is a fit of delay or gain left over, not heard as roughness.
struct Chirp {
    std::vector<double> blockRatios;  // one per block, in order
    int blockFrames = 0;
    double toneCyclesPerSourceFrame = 0;  // the file's tone, over its rate
    double startFrame = 0;                // source frame at output frame 0
    int outputRate = 0;                   // samples per second
};

// Below this the envelope's movement counts as fit, not error: slower than any block rate.
constexpr double kSlowHz = 50;

// The chirp's phase (radians) at each of the first `frames` output frames: the source position,
// as the ratio runs in a straight line from one block's setting to the next, times the tone's
// cycles per frame. A perfect player's output is a sine of it (at some delay and gain).
std::vector<double> chirpPhases(const Chirp& chirp, std::size_t frames);

// The error of `output` (one channel, every frame from output frame 0) over `frames` frames from
// `from`, as power above kSlowHz over the power below it, in dB (dBc). `from` must leave the
// player's start-up behind and `from + frames` must stay clear of the end, by the largest delay
// a player may have (kLargestDelayFrames).
double chirpErrorDbc(const std::vector<float>& output, const Chirp& chirp, std::size_t from, std::size_t frames);

// The largest delay searched for, output frames: soxr's variable-rate mode, the slowest here,
// trails by about a thousand.
constexpr int kLargestDelayFrames = 4096;

}  // namespace turnova::bench
