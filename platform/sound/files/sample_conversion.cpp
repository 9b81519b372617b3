#include "platform/sound/files/sample_conversion.h"

// The SSSE3 path is x86's own: other targets' compilers have neither its intrinsics nor its
// processor check, and take the portable path alone.
#if defined(__x86_64__) || defined(__i386__)
#define TURNOVA_CONVERSION_X86 1
#include <immintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <limits>

namespace turnova::sound {

namespace {

// libsndfile's scales, so that a file reads the same through either: an integer sample placed in
// the top bits of 32, over 2^31.
constexpr float kInt32Scale = 1.0f / 2147483648.0f;

std::int32_t int24At(const unsigned char* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 24);
}

// The portable paths; the compiler vectorizes those it can.
std::size_t int24Portable(const unsigned char* in, float* out, std::size_t samples, std::size_t from) {
    for (std::size_t i = from; i < samples; ++i) out[i] = static_cast<float>(int24At(in + 3 * i)) * kInt32Scale;
    return samples;
}

using Int24Path = std::size_t (*)(const unsigned char*, float*, std::size_t);

#if defined(TURNOVA_CONVERSION_X86)
// Four samples a step: a 16-byte load holds four of 3 bytes, and one shuffle puts each in the top
// of a 32-bit lane. The load reads 4 bytes past the fourth sample, so the last steps are left to
// the portable path. Returns how many it did.
__attribute__((target("ssse3"))) std::size_t int24Ssse3(const unsigned char* in, float* out, std::size_t samples) {
    const __m128i lanes = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128 scale = _mm_set1_ps(kInt32Scale);
    std::size_t i = 0;
    for (; i + 6 <= samples; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, lanes)), scale));
    }
    return i;
}

Int24Path chosenInt24Path() {
    static const Int24Path path = __builtin_cpu_supports("ssse3") ? &int24Ssse3 : nullptr;
    return path;
}
#else
Int24Path chosenInt24Path() { return nullptr; }
#endif

}  // namespace

std::int64_t silenceNonFinite(float* samples, std::size_t count) noexcept {
    // Branch-free, so that the check costs next to nothing beside the read.
    std::int64_t silenced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = samples[i];
        const bool finite = std::fabs(v) <= std::numeric_limits<float>::max();
        silenced += !finite;
        samples[i] = finite ? v : 0.0f;
    }
    return silenced;
}

std::int64_t convertSamples(PcmEncoding encoding, const unsigned char* in, void* out, std::size_t samples) noexcept {
    switch (encoding) {
        case PcmEncoding::Unsigned8: {
            auto* to = static_cast<std::int16_t*>(out);
            for (std::size_t i = 0; i < samples; ++i) to[i] = static_cast<std::int16_t>((in[i] - 128) * 256);
            return 0;
        }
        case PcmEncoding::Int24: {
            auto* to = static_cast<float*>(out);
            const Int24Path vector = chosenInt24Path();
            int24Portable(in, to, samples, vector ? vector(in, to, samples) : 0);
            return 0;
        }
        case PcmEncoding::Int32: {
            auto* to = static_cast<float*>(out);
            for (std::size_t i = 0; i < samples; ++i) {
                std::int32_t v;
                std::memcpy(&v, in + 4 * i, sizeof v);
                to[i] = static_cast<float>(v) * kInt32Scale;
            }
            return 0;
        }
        case PcmEncoding::Float64: {
            // Past what float holds is taken for non-finite too, before the conversion, which
            // would be undefined for it.
            auto* to = static_cast<float*>(out);
            std::int64_t silenced = 0;
            for (std::size_t i = 0; i < samples; ++i) {
                double v;
                std::memcpy(&v, in + 8 * i, sizeof v);
                const bool fits = std::fabs(v) <= std::numeric_limits<float>::max();
                silenced += !fits;
                to[i] = fits ? static_cast<float>(v) : 0.0f;
            }
            return silenced;
        }
    }
    return 0;
}

}  // namespace turnova::sound
