// The loader's own conversions against the plain arithmetic they stand for, at every length
// around the vector path's steps, so that its body and its tail are both checked.

#include "platform/sound/files/sample_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace turnova::sound {
namespace {

// Lengths from none to past a few vector steps of every kind.
constexpr std::size_t kLongest = 67;

// The generator is seeded by the caller, so a failing length fails again with the same bytes on
// the next run; n of 0 gives an empty vector.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

TEST(SampleConversion, Int24IsTheSampleOver2To23AtEveryLength) {
    for (std::size_t samples = 0; samples <= kLongest; ++samples) {
        const auto in = randomBytes(3 * samples, static_cast<unsigned>(samples));
        // The extra last element keeps -7, which no conversion can produce since results lie from
        // -1 up to just under 1, so a write past the end shows.
        std::vector<float> out(samples + 1, -7.0f);
        EXPECT_EQ(convertSamples(PcmEncoding::Int24, in.data(), out.data(), samples), 0);
        for (std::size_t i = 0; i < samples; ++i) {
            // Low byte first: 00 00 80 gives 0x800000, and taking off 0x1000000 leaves -8388608,
            // which scales to -1.0.
            std::int32_t v = in[3 * i] | in[3 * i + 1] << 8 | in[3 * i + 2] << 16;
            if (v & 0x800000) v -= 0x1000000;
            // Exact equality holds because a 24-bit value fits a float's significand and the
            // divisor is a power of two.
            ASSERT_EQ(out[i], static_cast<float>(v) / 8388608.0f) << "sample " << i << " of " << samples;
        }
        EXPECT_EQ(out[samples], -7.0f) << "written past the end at " << samples;
    }
}

TEST(SampleConversion, Unsigned8AndInt32AreScaledAsLibsndfileScalesThem) {
    const auto in = randomBytes(4 * kLongest, 1);
    std::vector<std::int16_t> shorts(kLongest);
    convertSamples(PcmEncoding::Unsigned8, in.data(), shorts.data(), kLongest);
    // Byte 0 gives -32768, 128 gives 0 and 255 gives 32512.
    for (std::size_t i = 0; i < kLongest; ++i) ASSERT_EQ(shorts[i], (in[i] - 128) * 256) << i;
    std::vector<float> floats(kLongest);
    convertSamples(PcmEncoding::Int32, in.data(), floats.data(), kLongest);
    for (std::size_t i = 0; i < kLongest; ++i) {
        std::int32_t v;
        std::memcpy(&v, in.data() + 4 * i, 4);
        // The cast to float rounds: 2147483647 becomes 2147483648, so the largest sample comes out
        // as 1.0.
        ASSERT_EQ(floats[i], static_cast<float>(v) / 2147483648.0f) << i;
    }
}

TEST(SampleConversion, Float64PastFloatOrNotANumberBecomesSilenceAndIsCounted) {
    // 3.0e38 is still below float's largest value, about 3.4e38, so it must pass; the NaN, both
    // 1e300s and the infinity make the four silenced.
    const std::vector<double> in = {0.5, -0.25, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300,
                                    std::numeric_limits<double>::infinity(), 3.0e38, -1.0};
    std::vector<float> out(in.size());
    const std::int64_t silenced = convertSamples(PcmEncoding::Float64, reinterpret_cast<const unsigned char*>(in.data()),
                                                 out.data(), in.size());
    EXPECT_EQ(silenced, 4);
    const std::vector<float> expected = {0.5f, -0.25f, 0, 0, 0, 0, 3.0e38f, -1.0f};
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace turnova::sound
