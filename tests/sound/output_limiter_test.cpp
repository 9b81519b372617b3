#include "platform/sound/mixing/output_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "tests/support/fft.h"

namespace turnova::sound {
namespace {

constexpr int kRate = 48000;  // samples per second
constexpr double kPi = 3.14159265358979323846;

// Stereo input made of f(frame), the same on both channels unless f says otherwise.
std::vector<float> signal(int frames, const std::function<float(int, int)>& f) {
    std::vector<float> s(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) s[2 * i + c] = f(i, c);
    return s;
}

// Through the limiter in blocks of 256 frames, as the mixer hands them over.
std::vector<float> limited(std::vector<float> s) {
    OutputLimiter limiter(kRate);
    for (std::size_t at = 0; at < s.size(); at += 2 * 256)
        limiter.process(s.data() + at, std::min<std::size_t>(256, (s.size() - at) / 2));
    return s;
}

float sine(double hz, int i, double amplitude = 1.0) {
    return static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / kRate));
}

const int kDelay = OutputLimiter(kRate).delayFrames();

TEST(OutputLimiter, DelaysByAQuarterOfAMillisecondAtMost) {
    EXPECT_EQ(kDelay, 12);
    EXPECT_EQ(OutputLimiter(192000).delayFrames(), 48);
    EXPECT_EQ(OutputLimiter(44100).delayFrames(), 11);
    EXPECT_EQ(OutputLimiter(8000).delayFrames(), 2);
}

// Below the threshold nothing changes but the delay: a single deck at a normal level.
TEST(OutputLimiter, PassesASignalBelowTheThresholdUnchanged) {
    const auto in = signal(kRate, [](int i, int c) { return sine(c ? 523.0 : 440.0, i, 0.85); });
    const auto out = limited(in);
    float worst = 0;
    for (std::size_t i = 2 * kDelay; i < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i - 2 * kDelay]));
    EXPECT_LE(worst, 1e-6f);
}

// Two full-scale tones, one on each deck, sum to twice full scale: turned down, never past the
// threshold, and what the gain's movement adds stays 40 dB below the tones.
TEST(OutputLimiter, TwoFullScaleTonesStayBelowFullScaleWithoutDistortion) {
    constexpr int kFrames = 1 << 16;
    constexpr double kLow = 440.0 * kFrames / kRate, kHigh = 1000.0 * kFrames / kRate;  // FFT bins
    const int settle = kRate / 5;
    const auto out = limited(signal(settle + kFrames, [&](int i, int) {
        return sine(440.0, i) + sine(1000.0, i);
    }));
    float loudest = 0;
    for (float v : out) loudest = std::max(loudest, std::abs(v));
    EXPECT_LE(loudest, OutputLimiter::kThreshold + 1e-6f);

    // Blackman-Harris: its side lobes lie below -92 dB, far under what is measured.
    std::vector<std::complex<double>> spectrum(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double x = 2 * kPi * i / kFrames;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        spectrum[i] = w * out[2 * (settle + i)];
    }
    test::fft(spectrum);
    double tones = 0, rest = 0;
    for (int k = 1; k < kFrames / 2; ++k) {
        const double power = std::norm(spectrum[k]);
        const bool nearTone = std::abs(k - kLow) <= 5 || std::abs(k - kHigh) <= 5;
        (nearTone ? tones : rest) += power;
    }
    const double products = 10 * std::log10(rest / tones);
    std::cerr << "distortion products " << products << " dB below the tones; loudest sample " << loudest << "\n";
    EXPECT_LT(products, -40.0);
}

// A sudden onset far past full scale is already turned down at its first sample, and the gain
// falls as a ramp over the look-ahead, not as a step.
TEST(OutputLimiter, ASuddenOnsetNeverPassesTheThreshold) {
    const int onset = kRate / 10;
    const auto out = limited(signal(kRate / 2, [&](int i, int) { return i < onset ? 0.0f : sine(2000.0, i - onset, 1.8); }));
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out[i]), OutputLimiter::kThreshold + 1e-6f) << i;
    // The tone's first quarter cycle rises to its peak within the look-ahead; the ramp that meets
    // it leaves that peak at the threshold, not far below it.
    float firstPeak = 0;
    for (int i = onset + kDelay; i < onset + kDelay + kRate / 2000; ++i) firstPeak = std::max(firstPeak, std::abs(out[2 * i]));
    EXPECT_GT(firstPeak, 0.8f * OutputLimiter::kThreshold);
}

// After a loud passage the gain is held, then comes back smoothly, within tens of milliseconds,
// to exactly 1.
TEST(OutputLimiter, ReleasesSmoothlyAfterALoudPassage) {
    const int loudEnd = kRate / 4;
    const auto in = signal(kRate, [&](int i, int) { return i < loudEnd ? sine(300.0, i, 1.6) : sine(300.0, i, 0.5); });
    const auto out = limited(in);
    auto gainAt = [&](int frame) {  // over one cycle of 300 Hz, from frame
        double inSum = 0, outSum = 0;
        for (int i = frame; i < frame + kRate / 300; ++i) {
            inSum += std::abs(in[2 * (i - kDelay)]);
            outSum += std::abs(out[2 * i]);
        }
        return outSum / inSum;
    };
    const int quietOut = loudEnd + kDelay;
    EXPECT_LT(gainAt(quietOut), 0.7) << "still turned down at first";
    EXPECT_GT(gainAt(quietOut + kRate / 10), 0.75) << "coming back after 100 ms";
    EXPECT_NEAR(gainAt(quietOut + kRate / 2), 1.0, 1e-4) << "back after 500 ms";
    // The input itself steps where the loud passage ends; from there on, no step beyond the tone's.
    float step = 0;
    for (int i = quietOut + 1; i < kRate; ++i) step = std::max(step, std::abs(out[2 * i] - out[2 * (i - 1)]));
    const float sineStep = static_cast<float>(0.5 * 2 * kPi * 300 / kRate);
    EXPECT_LT(step, 1.05f * sineStep) << "no step beyond the tone's own";
}

}  // namespace
}  // namespace turnova::sound
