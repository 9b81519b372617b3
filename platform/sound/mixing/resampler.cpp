#include "platform/sound/mixing/resampler.h"

#include <algorithm>
#include <cstring>

// The instruction sets of one processor family are compiled only for it: the others' compilers
// know neither their target attributes nor their processor checks.
#if defined(__x86_64__) || defined(__i386__)
#define TURNOVA_RESAMPLER_X86 1
// The 8-float vectors below are only handled inside functions built for AVX2, into which every
// helper that takes or returns one is inlined: GCC's warning that returning one from a function
// built without AVX would change the calling convention never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// Advanced SIMD is part of every ARMv8-A processor; __ARM_NEON leaves out the rare build that
// turns it off, where 4-float vectors would fall back to scalar code.
#if defined(__aarch64__) && defined(__ARM_NEON)
#define TURNOVA_RESAMPLER_NEON 1
#endif

namespace turnova::sound {

namespace {

// Every helper of the inner loops is inlined into its caller, so that it is compiled for the
// caller's instruction set: the AVX2 entry points carry a target attribute, the helpers do not.
#define TURNOVA_ALWAYS_INLINE inline __attribute__((always_inline))

// Vectors of W floats, W 32-bit integers, W 16-bit integers.
template <int W>
struct Lanes;

template <>
struct Lanes<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef std::int32_t I __attribute__((vector_size(16)));
    typedef std::int16_t S __attribute__((vector_size(8)));
    typedef std::int16_t S2 __attribute__((vector_size(16)));

    // Widening by pairing each sample with itself and shifting back keeps to plain SSE2
    // (punpcklwd, psrad); a direct conversion of 16-bit lanes compiles to scalar code there.
    static TURNOVA_ALWAYS_INLINE I widen(S s) {
        const S2 pairs = __builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3);
        return (I)pairs >> 16;
    }
    static TURNOVA_ALWAYS_INLINE float sum(const F& v) {
        const F s = v + __builtin_shufflevector(v, v, 2, 3, 0, 1);
        return s[0] + s[1];
    }
    // The sums of both, {left, left, right, right}.
    static TURNOVA_ALWAYS_INLINE F sums(const F& left, const F& right) {
        const F s = __builtin_shufflevector(left, right, 0, 1, 4, 5) + __builtin_shufflevector(left, right, 2, 3, 6, 7);
        return s + __builtin_shufflevector(s, s, 1, 0, 3, 2);
    }
    static TURNOVA_ALWAYS_INLINE void evenOdd(const F& a, const F& b, F& even, F& odd) {
        even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        odd = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    }
};

#if defined(TURNOVA_RESAMPLER_X86)
template <>
struct Lanes<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
    typedef std::int16_t S __attribute__((vector_size(16)));
    typedef float F4 __attribute__((vector_size(16)));

    // vpmovsxwd.
    static TURNOVA_ALWAYS_INLINE I widen(S s) { return __builtin_convertvector(s, I); }

    static TURNOVA_ALWAYS_INLINE float sum(const F& v) {
        const F4 h = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
        const F4 s = h + __builtin_shufflevector(h, h, 2, 3, 0, 1);
        return s[0] + s[1];
    }
    // The sums of both, {left, left, right, right}: in-lane shuffles first, then one across.
    static TURNOVA_ALWAYS_INLINE F4 sums(const F& left, const F& right) {
        const F s = __builtin_shufflevector(left, right, 0, 1, 8, 9, 4, 5, 12, 13) +
                    __builtin_shufflevector(left, right, 2, 3, 10, 11, 6, 7, 14, 15);
        const F4 h = __builtin_shufflevector(s, s, 0, 1, 2, 3) + __builtin_shufflevector(s, s, 4, 5, 6, 7);
        return h + __builtin_shufflevector(h, h, 1, 0, 3, 2);
    }
    static TURNOVA_ALWAYS_INLINE void evenOdd(const F& a, const F& b, F& even, F& odd) {
        even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
};
#endif

template <typename V>
TURNOVA_ALWAYS_INLINE V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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

// W consecutive source frames as floats, one vector per channel (the two the same for mono).
template <typename Sample, int Channels, int W>
struct Frames;

template <int W>
struct Frames<std::int16_t, 2, W> {
    using L = Lanes<W>;
    // A stereo frame of 16-bit samples is one 32-bit lane, left in its low half. Shifted up, the
    // lane is the left sample times 2^16, which a float holds exactly; shifted down, the right
    // sample: one shift per channel, the left one's factor taken out of the sum at the end.
    static constexpr float kLeftScale = 1.0f / 32768.0f / 65536.0f;
    static constexpr float kRightScale = 1.0f / 32768.0f;
    static TURNOVA_ALWAYS_INLINE void load(const std::int16_t* p, typename L::F& left, typename L::F& right) {
        const auto frames = ::turnova::sound::load<typename L::I>(p);
        left = __builtin_convertvector(frames << 16, typename L::F);
        right = __builtin_convertvector(frames >> 16, typename L::F);
    }
};

template <int W>
struct Frames<float, 2, W> {
    using L = Lanes<W>;
    static constexpr float kLeftScale = 1.0f;
    static constexpr float kRightScale = 1.0f;
    static TURNOVA_ALWAYS_INLINE void load(const float* p, typename L::F& left, typename L::F& right) {
        L::evenOdd(::turnova::sound::load<typename L::F>(p), ::turnova::sound::load<typename L::F>(p + W),
                   left, right);
    }
};

template <int W>
struct Frames<std::int16_t, 1, W> {
    using L = Lanes<W>;
    static TURNOVA_ALWAYS_INLINE typename L::F load(const std::int16_t* p) {
        return __builtin_convertvector(L::widen(::turnova::sound::load<typename L::S>(p)), typename L::F);
    }
};

template <int W>
struct Frames<float, 1, W> {
    using L = Lanes<W>;
    static TURNOVA_ALWAYS_INLINE typename L::F load(const float* p) { return ::turnova::sound::load<typename L::F>(p); }
};

TURNOVA_ALWAYS_INLINE void advance(ReadHead& head, std::uint64_t step) {
    const std::uint64_t f = std::uint64_t{head.fraction} + (step & 0xFFFFFFFFu);
    head.frame += static_cast<std::int64_t>(step >> 32) + static_cast<std::int64_t>(f >> 32);
    head.fraction = static_cast<std::uint32_t>(f);
}

// A ramp's steps one frame after another, in whole numbers: the step moves on by the quotient of
// (to - from) / over each frame and by one more whenever the remainders add up to a whole `over`,
// so that after i frames it is from + (to - from) i / over rounded down, with no division per frame.
class StepWalk {
public:
    explicit StepWalk(const StepRamp& ramp) : step_(ramp.from), over_(std::max(1, ramp.over)) {
        const auto delta = static_cast<std::int64_t>(ramp.to - ramp.from);  // the ends differ by far less than 2^63
        quotient_ = delta / over_;
        remainder_ = delta % over_;
        if (remainder_ < 0) {  // rounded towards minus infinity, so that the remainder is never negative
            --quotient_;
            remainder_ += over_;
        }
    }
    // The next frame's step.
    TURNOVA_ALWAYS_INLINE std::uint64_t next() {
        step_ += static_cast<std::uint64_t>(quotient_);
        carried_ += remainder_;
        if (carried_ >= over_) {
            ++step_;
            carried_ -= over_;
        }
        return step_;
    }

private:
    std::uint64_t step_;
    std::int64_t over_;
    std::int64_t quotient_ = 0;
    std::int64_t remainder_ = 0;
    std::int64_t carried_ = 0;
};

// One output frame from taps that lie wholly inside the wave: the taps between rows `row` and
// `next`, `weight` of the way to `next`, against the source frames from `x` on. The sums run in
// two chains side by side (more measured no faster: the loop is bound by its arithmetic).
template <typename Sample, int Channels, int W>
TURNOVA_ALWAYS_INLINE void interpolateInside(const Sample* x, const float* row, const float* next, float weight,
                                             int taps, float& left, float& right) {
    using L = Lanes<W>;
    using F = typename L::F;
    const F w = F{} + weight;
    F left0 = {}, left1 = {}, right0 = {}, right1 = {};
    auto add = [&](int k, F& l, F& r) {
        const F a = load<F>(row + k);
        const F h = a + w * (load<F>(next + k) - a);
        if constexpr (Channels == 1) {
            l += Frames<Sample, 1, W>::load(x + k) * h;
        } else {
            F sl, sr;
            Frames<Sample, 2, W>::load(x + 2 * k, sl, sr);
            l += sl * h;
            r += sr * h;
        }
    };
    int k = 0;
    for (; k + 2 * W <= taps; k += 2 * W) {
        add(k, left0, right0);
        add(k + W, left1, right1);
    }
    if (k < taps) add(k, left0, right0);  // taps are whole vectors: at most one is left
    if constexpr (Channels == 1) {
        left = right = L::sum(left0 + left1) * kScale<Sample>;
    } else {
        const auto both = L::sums(left0 + left1, right0 + right1);
        left = both[0] * Frames<Sample, 2, W>::kLeftScale;
        right = both[2] * Frames<Sample, 2, W>::kRightScale;
    }
}

// One lane: the plain C++ path, which needs no vectors and compiles for any target. Taps come in
// whole vectors, so in pairs: the even and the odd ones run in two chains side by side, as the
// vector paths' do.
constexpr int kPlain = 1;

template <typename Sample, int Channels>
TURNOVA_ALWAYS_INLINE void interpolatePlain(const Sample* x, const float* row, const float* next, float weight,
                                            int taps, float& left, float& right) {
    float left0 = 0.0f, left1 = 0.0f, right0 = 0.0f, right1 = 0.0f;
    for (int k = 0; k < taps; k += 2) {
        const float h0 = row[k] + weight * (next[k] - row[k]);
        const float h1 = row[k + 1] + weight * (next[k + 1] - row[k + 1]);
        left0 += h0 * static_cast<float>(x[k * Channels]);
        left1 += h1 * static_cast<float>(x[(k + 1) * Channels]);
        if constexpr (Channels == 2) {
            right0 += h0 * static_cast<float>(x[2 * k + 1]);
            right1 += h1 * static_cast<float>(x[2 * k + 3]);
        }
    }
    left = (left0 + left1) * kScale<Sample>;
    right = Channels == 2 ? (right0 + right1) * kScale<Sample> : left;
}

// One output frame near the wave's edges, or near the load frontier (`frames` is then the
// frontier): frames outside count as silence.
template <typename Sample, int Channels>
TURNOVA_ALWAYS_INLINE void interpolateEdge(const Sample* samples, std::int64_t frames, std::int64_t base,
                                           const float* row, const float* next, float weight, int taps,
                                           float& left, float& right) {
    float l = 0.0f, r = 0.0f;
    const int first = static_cast<int>(std::max<std::int64_t>(0, -base));
    const int last = static_cast<int>(std::clamp<std::int64_t>(frames - base, 0, taps));
    for (int k = first; k < last; ++k) {
        const float h = row[k] + weight * (next[k] - row[k]);
        const Sample* s = samples + (base + k) * Channels;
        l += h * static_cast<float>(s[0]);
        r += h * static_cast<float>(s[Channels - 1]);
    }
    left = l * kScale<Sample>;
    right = r * kScale<Sample>;
}

template <typename Sample, int Channels, int W>
TURNOVA_ALWAYS_INLINE int resampleBody(const WaveData& wave, ReadHead& head, const StepRamp& ramp,
                                       const SincTable& table, float* out, int frames) {
    StepWalk step(ramp);
    const Sample* samples = samplesOf<Sample>(wave);
    const std::int64_t total = wave.frames;
    // Past the loader's frontier the wave plays as silence, up to its end as usual.
    const std::int64_t readable = wave.readableFrames();
    const int taps = table.taps;
    const int lead = taps / 2 - 1;
    constexpr int kShift = 32 - SincTableSet::kPhaseBits;
    constexpr float kWeightScale = 1.0f / (1u << kShift);
    int i = 0;
    for (; i < frames && head.frame < total; ++i) {
        const int phase = static_cast<int>(head.fraction >> kShift);
        const float weight = static_cast<float>(head.fraction & ((1u << kShift) - 1)) * kWeightScale;
        const float* row = table.row(phase);
        const float* next = row + taps;
        const std::int64_t base = head.frame - lead;
        float left, right;
        if (base >= 0 && base + taps <= readable) {
            if constexpr (W == kPlain)
                interpolatePlain<Sample, Channels>(samples + base * Channels, row, next, weight, taps, left, right);
            else
                interpolateInside<Sample, Channels, W>(samples + base * Channels, row, next, weight, taps, left, right);
        } else
            interpolateEdge<Sample, Channels>(samples, readable, base, row, next, weight, taps, left, right);
        out[2 * i] = left;
        out[2 * i + 1] = right;
        advance(head, step.next());
    }
    for (int k = 2 * i; k < 2 * frames; ++k) out[k] = 0.0f;
    return i;
}

using Entry = int (*)(const WaveData&, ReadHead&, const StepRamp&, const SincTable&, float*, int) noexcept;
using Entries = Entry[2][2];  // [16-bit storage][stereo]

template <typename Sample, int Channels>
int resamplePortable(const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table, float* out,
                     int frames) noexcept {
    return resampleBody<Sample, Channels, kPlain>(wave, head, ramp, table, out, frames);
}

constexpr Entries kPortableEntries = {{resamplePortable<float, 1>, resamplePortable<float, 2>},
                                      {resamplePortable<std::int16_t, 1>, resamplePortable<std::int16_t, 2>}};

#if defined(TURNOVA_RESAMPLER_X86)
template <typename Sample, int Channels>
int resampleSse2(const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table, float* out,
                 int frames) noexcept {
    return resampleBody<Sample, Channels, 4>(wave, head, ramp, table, out, frames);
}

template <typename Sample, int Channels>
__attribute__((target("avx2,fma"))) int resampleAvx2(const WaveData& wave, ReadHead& head, const StepRamp& ramp,
                                                      const SincTable& table, float* out, int frames) noexcept {
    return resampleBody<Sample, Channels, 8>(wave, head, ramp, table, out, frames);
}

constexpr Entries kSse2Entries = {{resampleSse2<float, 1>, resampleSse2<float, 2>},
                                  {resampleSse2<std::int16_t, 1>, resampleSse2<std::int16_t, 2>}};
constexpr Entries kAvx2Entries = {{resampleAvx2<float, 1>, resampleAvx2<float, 2>},
                                  {resampleAvx2<std::int16_t, 1>, resampleAvx2<std::int16_t, 2>}};

bool avx2FmaSupported() {
    __builtin_cpu_init();  // may run before the constructors that would otherwise do it
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

#if defined(TURNOVA_RESAMPLER_NEON)
// The SSE2 body itself: its 4-float vectors and shuffles compile to NEON as they stand.
template <typename Sample, int Channels>
int resampleNeon(const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table, float* out,
                 int frames) noexcept {
    return resampleBody<Sample, Channels, 4>(wave, head, ramp, table, out, frames);
}

constexpr Entries kNeonEntries = {{resampleNeon<float, 1>, resampleNeon<float, 2>},
                                  {resampleNeon<std::int16_t, 1>, resampleNeon<std::int16_t, 2>}};
#endif

// The entries of an instruction set this build holds; any other gets the portable ones, which
// every build holds (callers are to ask isaSupported() first).
const Entries& entriesOf(ResamplerIsa isa) {
    switch (isa) {
#if defined(TURNOVA_RESAMPLER_X86)
        case ResamplerIsa::Sse2: return kSse2Entries;
        case ResamplerIsa::Avx2Fma: return kAvx2Entries;
#endif
#if defined(TURNOVA_RESAMPLER_NEON)
        case ResamplerIsa::Neon: return kNeonEntries;
#endif
        default: return kPortableEntries;
    }
}

ResamplerIsa bestIsa() {
#if defined(TURNOVA_RESAMPLER_X86)
    return avx2FmaSupported() ? ResamplerIsa::Avx2Fma : ResamplerIsa::Sse2;
#elif defined(TURNOVA_RESAMPLER_NEON)
    return ResamplerIsa::Neon;
#else
    return ResamplerIsa::Portable;
#endif
}

// Chosen before main(), so that the audio thread never waits on a first-use guard; its entries
// too, so that resample() reaches them without entriesOf()'s switch.
const ResamplerIsa kChosenIsa = bestIsa();
const Entries& kChosenEntries = entriesOf(kChosenIsa);

template <typename Sample, int Channels>
int copyAs(const WaveData& wave, ReadHead& head, float* out, int frames) noexcept {
    const Sample* samples = samplesOf<Sample>(wave);
    const std::int64_t start = std::clamp<std::int64_t>(head.frame, 0, wave.frames);
    const int n = static_cast<int>(std::min<std::int64_t>(frames, wave.frames - start));
    const int decoded = static_cast<int>(std::clamp<std::int64_t>(wave.readableFrames() - start, 0, n));
    const Sample* s = samples + start * Channels;
    for (int i = 0; i < decoded; ++i) {
        out[2 * i] = static_cast<float>(s[i * Channels]) * kScale<Sample>;
        out[2 * i + 1] = static_cast<float>(s[i * Channels + Channels - 1]) * kScale<Sample>;
    }
    std::fill(out + 2 * decoded, out + 2 * frames, 0.0f);
    head.frame = start + n;
    return n;
}

}  // namespace

bool isaSupported(ResamplerIsa isa) {
    switch (isa) {
        case ResamplerIsa::Portable: return true;
#if defined(TURNOVA_RESAMPLER_X86)
        case ResamplerIsa::Sse2: return true;
        case ResamplerIsa::Avx2Fma: return avx2FmaSupported();
#endif
#if defined(TURNOVA_RESAMPLER_NEON)
        case ResamplerIsa::Neon: return true;
#endif
        default: return false;
    }
}

ResamplerIsa resamplerIsa() { return kChosenIsa; }

int resampleOn(ResamplerIsa isa, const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table,
               float* out, int frames) noexcept {
    const Entry entry = entriesOf(isa)[wave.storage == SampleStorage::Int16][wave.channels == 2];
    return entry(wave, head, ramp, table, out, frames);
}

int resample(const WaveData& wave, ReadHead& head, const StepRamp& ramp, const SincTable& table, float* out,
             int frames) noexcept {
    const Entry entry = kChosenEntries[wave.storage == SampleStorage::Int16][wave.channels == 2];
    return entry(wave, head, ramp, table, out, frames);
}

int copyFrames(const WaveData& wave, ReadHead& head, float* out, int frames) noexcept {
    const bool stereo = wave.channels == 2;
    if (wave.storage == SampleStorage::Int16)
        return stereo ? copyAs<std::int16_t, 2>(wave, head, out, frames)
                      : copyAs<std::int16_t, 1>(wave, head, out, frames);
    return stereo ? copyAs<float, 2>(wave, head, out, frames) : copyAs<float, 1>(wave, head, out, frames);
}

}  // namespace turnova::sound
