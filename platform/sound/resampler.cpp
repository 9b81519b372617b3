/*
 * Turns part of a wave, mono or stereo, 16-bit or float, into interleaved stereo floats, either
 * resampled through a windowed-sinc table or copied frame for frame. The two entry points pick a
 * template instance by storage and channel count, so the inner loops test no formats. The caller's
 * ReadHead holds the position and is moved on, so the next call continues where this one stopped.
 * Output past the wave's end is filled with silence, and the return value counts the frames
 * produced before that.
 */
#include "platform/sound/resampler.h"

#include <algorithm>
#include <cstring>

namespace turnova::sound {

namespace {

// Arithmetic on these works lane by lane. S8 and I4 are both 16 bytes, so a cast between them
// reinterprets the bits and converts nothing.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int16_t S4 __attribute__((vector_size(8)));
typedef std::int16_t S8 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

// Widening by pairing each sample with itself and shifting back keeps to plain SSE2
// (punpcklwd, psrad, cvtdq2ps); a direct conversion of 16-bit lanes compiles to scalar code.
inline F4 lowHalf(S8 s) {
    // For example -3 is 0xFFFD; paired it is 0xFFFDFFFD, and the arithmetic shift by 16 leaves
    // 0xFFFFFFFD, again -3 but now in 32 bits.
    return __builtin_convertvector((I4)__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3) >> 16, F4);
}
inline F4 highHalf(S8 s) {
    return __builtin_convertvector((I4)__builtin_shufflevector(s, s, 4, 4, 5, 5, 6, 6, 7, 7) >> 16, F4);
}

inline F4 loadF4(const float* p) {
    F4 v;
    // memcpy because the address may have any alignment: the taps start at whatever source frame
    // the head has reached.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four consecutive source frames, as one or two vectors of floats (stereo: L R L R).
template <typename Sample, int Channels>
struct FourFrames;

template <>
struct FourFrames<std::int16_t, 1> {
    static F4 load(const std::int16_t* p) {
        S4 s;
        // Loads just the 8 bytes of four samples, so nothing past the fourth is read; the shuffle
        // only widens them to the size lowHalf takes.
        std::memcpy(&s, p, sizeof s);
        return lowHalf(__builtin_shufflevector(s, s, 0, 1, 2, 3, 0, 1, 2, 3));
    }
};

template <>
struct FourFrames<float, 1> {
    static F4 load(const float* p) { return loadF4(p); }
};

template <>
struct FourFrames<std::int16_t, 2> {
    static void load(const std::int16_t* p, F4& first, F4& second) {
        S8 s;
        std::memcpy(&s, p, sizeof s);
        // The first vector gets frames 0 and 1, the second frames 2 and 3.
        first = lowHalf(s);
        second = highHalf(s);
    }
};

template <>
struct FourFrames<float, 2> {
    static void load(const float* p, F4& first, F4& second) {
        first = loadF4(p);
        second = loadF4(p + 4);
    }
};

template <typename Sample>
constexpr float kScale = 1.0f;
template <>
constexpr float kScale<std::int16_t> = 1.0f / 32768.0f;

template <typename Sample>
const Sample* samplesOf(const WaveData& wave);
template <>
const std::int16_t* samplesOf<std::int16_t>(const WaveData& wave) { return wave.int16Samples(); }
template <>
const float* samplesOf<float>(const WaveData& wave) { return wave.floatSamples(); }

// The position is fixed point with 32 fractional bits, and a carry out of the fraction moves the
// frame. From fraction 0x80000000 (0.5) a step of 0x180000000 (1.5) gives f = 0x100000000, so the
// frame moves by 1 + 1 = 2 and the fraction becomes 0.
inline void advance(ReadHead& head, std::uint64_t step) {
    const std::uint64_t f = std::uint64_t{head.fraction} + (step & 0xFFFFFFFFu);
    head.frame += static_cast<std::int64_t>(step >> 32) + static_cast<std::int64_t>(f >> 32);
    head.fraction = static_cast<std::uint32_t>(f);
}

// One output frame from taps that lie wholly inside the wave.
template <typename Sample, int Channels>
inline void interpolateInside(const Sample* x, const float* coefficients, const float* differences,
                              F4 weight, int taps, float& left, float& right) {
    if constexpr (Channels == 1) {
        // Two sums let the additions of one pass run independently of each other.
        F4 acc0 = {0, 0, 0, 0}, acc1 = {0, 0, 0, 0};
        int k = 0;
        for (; k + 8 <= taps; k += 8) {
            const F4 h0 = loadF4(coefficients + k) + weight * loadF4(differences + k);
            const F4 h1 = loadF4(coefficients + k + 4) + weight * loadF4(differences + k + 4);
            acc0 += FourFrames<Sample, 1>::load(x + k) * h0;
            acc1 += FourFrames<Sample, 1>::load(x + k + 4) * h1;
        }
        // Taps are a multiple of 4, so this runs at most once: with 36 taps the loop above covers
        // 32 and this one the last 4.
        for (; k < taps; k += 4) {
            const F4 h = loadF4(coefficients + k) + weight * loadF4(differences + k);
            acc0 += FourFrames<Sample, 1>::load(x + k) * h;
        }
        const F4 acc = acc0 + acc1;
        left = right = (acc[0] + acc[1] + acc[2] + acc[3]) * kScale<Sample>;
    } else {
        F4 acc0 = {0, 0, 0, 0}, acc1 = {0, 0, 0, 0};
        for (int k = 0; k < taps; k += 4) {
            const F4 h = loadF4(coefficients + k) + weight * loadF4(differences + k);
            F4 a, b;
            FourFrames<Sample, 2>::load(x + 2 * k, a, b);
            // Each coefficient is doubled to weigh both channels of its frame: L0 R0 L1 R1 is
            // multiplied by h0 h0 h1 h1.
            acc0 += a * __builtin_shufflevector(h, h, 0, 0, 1, 1);
            acc1 += b * __builtin_shufflevector(h, h, 2, 2, 3, 3);
        }
        const F4 acc = acc0 + acc1;
        // Lanes 0 and 2 hold left, lanes 1 and 3 right.
        left = (acc[0] + acc[2]) * kScale<Sample>;
        right = (acc[1] + acc[3]) * kScale<Sample>;
    }
}

// One output frame near the wave's edges: frames outside it count as silence.
template <typename Sample, int Channels>
inline void interpolateEdge(const Sample* samples, std::int64_t frames, std::int64_t base,
                            const float* coefficients, const float* differences, float weight,
                            int taps, float& left, float& right) {
    float l = 0.0f, r = 0.0f;
    // Limits k to taps that fall on real frames. At the start of a wave of 10 frames, with 32 taps
    // and base -15, k runs from 15 to 24, which is frames 0 to 9.
    const int first = static_cast<int>(std::max<std::int64_t>(0, -base));
    const int last = static_cast<int>(std::min<std::int64_t>(taps, frames - base));
    for (int k = first; k < last; ++k) {
        const float h = coefficients[k] + weight * differences[k];
        const Sample* s = samples + (base + k) * Channels;
        l += h * static_cast<float>(s[0]);
        // For mono this is index 0 again, so both sides get the same sample.
        r += h * static_cast<float>(s[Channels - 1]);
    }
    left = l * kScale<Sample>;
    right = r * kScale<Sample>;
}

template <typename Sample, int Channels>
int resampleAs(const WaveData& wave, ReadHead& head, std::uint64_t step, const SincTable& table,
               float* out, int frames) {
    const Sample* samples = samplesOf<Sample>(wave);
    const std::int64_t total = wave.frames;
    const int taps = table.taps;
    // With 32 taps the lead is 15: tap 15 falls on the head's own frame, with 15 taps before it
    // and 16 after.
    const int lead = taps / 2 - 1;
    constexpr int kShift = 32 - SincTableSet::kPhaseBits;
    int i = 0;
    for (; i < frames && head.frame < total; ++i) {
        // The top 7 bits of the fraction choose the row and the other 25 say how far to go towards
        // the next one. Fraction 0x81000000 gives row 64 and weight 0.5.
        const int phase = static_cast<int>(head.fraction >> kShift);
        const float weight =
            static_cast<float>(head.fraction & ((1u << kShift) - 1)) * (1.0f / (1u << kShift));
        const float* coefficients = table.row(phase);
        const float* differences = coefficients + taps;
        const std::int64_t base = head.frame - lead;
        float left, right;
        // The vector path reads every tap without bounds checks, so it is taken only when the
        // whole span lies in the wave.
        if (base >= 0 && base + taps <= total) {
            interpolateInside<Sample, Channels>(samples + base * Channels, coefficients, differences,
                                                F4{weight, weight, weight, weight}, taps, left, right);
        } else {
            interpolateEdge<Sample, Channels>(samples, total, base, coefficients, differences, weight,
                                              taps, left, right);
        }
        out[2 * i] = left;
        out[2 * i + 1] = right;
        advance(head, step);
    }
    // A return value below `frames` tells the caller that the head has reached the wave's end.
    std::fill(out + 2 * i, out + 2 * frames, 0.0f);
    return i;
}

// Reads whole frames only and leaves head.fraction as it was.
template <typename Sample, int Channels>
int copyAs(const WaveData& wave, ReadHead& head, float* out, int frames) {
    const Sample* samples = samplesOf<Sample>(wave);
    // A head outside the wave is pulled to its nearer end, which also keeps n from going negative.
    const std::int64_t start = std::clamp<std::int64_t>(head.frame, 0, wave.frames);
    // With 1000 frames in the wave, the head at 900 and 512 asked for, n is 100; 412 frames of
    // silence follow and the head ends at 1000.
    const int n = static_cast<int>(std::min<std::int64_t>(frames, wave.frames - start));
    const Sample* s = samples + start * Channels;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = static_cast<float>(s[i * Channels]) * kScale<Sample>;
        out[2 * i + 1] = static_cast<float>(s[i * Channels + Channels - 1]) * kScale<Sample>;
    }
    std::fill(out + 2 * n, out + 2 * frames, 0.0f);
    head.frame = start + n;
    return n;
}

}  // namespace

// `step` is source frames per output frame with 32 fractional bits, and `table` must suit that
// ratio, as it is not checked here. `out` needs room for 2 * frames floats, for mono waves too.
int resample(const WaveData& wave, ReadHead& head, std::uint64_t step, const SincTable& table,
             float* out, int frames) {
    const bool stereo = wave.channels == 2;
    if (wave.storage == SampleStorage::Int16)
        return stereo ? resampleAs<std::int16_t, 2>(wave, head, step, table, out, frames)
                      : resampleAs<std::int16_t, 1>(wave, head, step, table, out, frames);
    return stereo ? resampleAs<float, 2>(wave, head, step, table, out, frames)
                  : resampleAs<float, 1>(wave, head, step, table, out, frames);
}

// Moves one source frame per output frame, so the pitch is right only when the wave is to play at
// exactly the output's rate.
int copyFrames(const WaveData& wave, ReadHead& head, float* out, int frames) {
    const bool stereo = wave.channels == 2;
    if (wave.storage == SampleStorage::Int16)
        return stereo ? copyAs<std::int16_t, 2>(wave, head, out, frames)
                      : copyAs<std::int16_t, 1>(wave, head, out, frames);
    return stereo ? copyAs<float, 2>(wave, head, out, frames) : copyAs<float, 1>(wave, head, out, frames);
}

}  // namespace turnova::sound
