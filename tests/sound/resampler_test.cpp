#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sound/mixing/resampler.h"
#include "platform/sound/mixing/sinc_table.h"
#include "platform/interfaces/sound_buffer.h"
#include "tests/sound/wave_in_memory.h"

namespace turnova::sound {
namespace {

constexpr int kOut = 48000;  // output rate, samples per second
constexpr double kPi = 3.14159265358979323846;

using test::makeWave;

std::uint64_t stepOf(int frequency) { return (static_cast<std::uint64_t>(frequency) << 32) / kOut; }

// The kernel the resampler stands for, in double: for each output frame the taps between the two
// rows around the head's position, against the wave's samples (silence outside it). The head
// moves by the ramp's step of each frame, worked out with a division of its own. `head` ends
// where the resampler's must.
std::vector<double> reference(const WaveData& w, ReadHead& head, const StepRamp& ramp, const SincTable& t, int frames,
                              int& rendered) {
    std::vector<double> out(2 * static_cast<std::size_t>(frames), 0.0);
    constexpr int kShift = 32 - SincTableSet::kPhaseBits;
    rendered = 0;
    for (int i = 0; i < frames && head.frame < w.frames; ++i, ++rendered) {
        const int phase = static_cast<int>(head.fraction >> kShift);
        const double weight = static_cast<double>(head.fraction & ((1u << kShift) - 1)) / (1u << kShift);
        const float* row = t.row(phase);
        const float* next = row + t.taps;
        const std::int64_t base = head.frame - (t.taps / 2 - 1);
        for (int k = 0; k < t.taps; ++k) {
            const std::int64_t f = base + k;
            if (f < 0 || f >= w.frames) continue;
            const double h = row[k] + weight * (static_cast<double>(next[k]) - row[k]);
            out[2 * i] += h * w.sample(f, 0);
            out[2 * i + 1] += h * w.sample(f, w.channels - 1);
        }
        // floor((to - from) (i + 1) / over): steps differ by less than 2^40, frames are fewer
        // than 2^12, positions in these waves below 2^12 frames, so 64 bits hold every product.
        const auto scaled = static_cast<std::int64_t>(ramp.to - ramp.from) * (i + 1);
        const std::int64_t moved = scaled / ramp.over - (scaled % ramp.over < 0 ? 1 : 0);
        const std::uint64_t position =
            (static_cast<std::uint64_t>(head.frame) << 32 | head.fraction) + ramp.from + static_cast<std::uint64_t>(moved);
        head.frame = static_cast<std::int64_t>(position >> 32);
        head.fraction = static_cast<std::uint32_t>(position);
    }
    return out;
}

// Every instruction set, whether or not this build and processor run it, in the enum's order; kept
// beside nameOf(), whose switch -Wswitch holds to the enum, so that a new one is added to both.
constexpr ResamplerIsa kEveryIsa[] = {ResamplerIsa::Portable, ResamplerIsa::Sse2, ResamplerIsa::Neon,
                                      ResamplerIsa::Avx2Fma};

std::string nameOf(ResamplerIsa isa) {
    switch (isa) {
        case ResamplerIsa::Portable: return "Portable";
        case ResamplerIsa::Sse2: return "Sse2";
        case ResamplerIsa::Neon: return "Neon";
        case ResamplerIsa::Avx2Fma: return "Avx2Fma";
    }
    return "Unknown";
}

// A path through the resampler: one instruction set, or none for resample() itself, the one the
// program plays through.
using Path = std::optional<ResamplerIsa>;

std::string nameOf(const Path& path) { return path ? nameOf(*path) : "ThePrograms"; }

class ResamplerTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() && !isaSupported(*GetParam()))
            GTEST_SKIP() << "this build or processor does not run " << nameOf(GetParam());
    }

public:
    int resample(const WaveData& w, ReadHead& head, const StepRamp& ramp, const SincTable& t, float* out, int frames) {
        return GetParam() ? resampleOn(*GetParam(), w, head, ramp, t, out, frames)
                          : sound::resample(w, head, ramp, t, out, frames);
    }

protected:
    const SincTableSet tables_{static_cast<double>(kFrequencyMax) / kOut};
};

struct Case {
    const char* what;
    SampleStorage storage;
    int channels;
    int frequency;         // samples per second
    std::int64_t start;    // frame
    std::uint32_t fraction;
    int frames;            // asked for
    int glidesTo = 0;      // samples per second at the ramp's end; 0: a constant step
    int over = 0;          // frames of the ramp; 0: the frames asked for
};

// Each storage and layout, ratios from the lowest to the highest table, positions inside the
// wave, across its start and across its end (where the rendering stops early); and the step
// gliding up and down within the block, across tables, and a head that stops before its ramp's
// end (the tail of a crossfade).
TEST_P(ResamplerTest, MatchesTheKernelComputedInDouble) {
    constexpr std::int64_t kFrames = 3000;
    constexpr double kTolerance = 1e-6;  // float sums of up to 144 products of magnitude <= 1: 3e-7 seen
    for (const Case& c : {
             Case{"16-bit stereo, 30000 Hz", SampleStorage::Int16, 2, 30000, 500, 0x12345678u, 512},
             Case{"16-bit stereo, 100000 Hz", SampleStorage::Int16, 2, 100000, 400, 0x9abcdef0u, 512},
             Case{"16-bit stereo, 61000 Hz", SampleStorage::Int16, 2, 61000, 300, 7u, 300},
             Case{"16-bit mono, 44100 Hz", SampleStorage::Int16, 1, 44100, 700, 0xffffffffu, 512},
             Case{"16-bit mono, 100000 Hz", SampleStorage::Int16, 1, 100000, 500, 1u << 31, 400},
             Case{"float stereo, 88200 Hz", SampleStorage::Float32, 2, 88200, 600, 0x40000000u, 512},
             Case{"float stereo, 100 Hz", SampleStorage::Float32, 2, kFrequencyMin, 1500, 0x80000001u, 512},
             Case{"float mono, 61000 Hz", SampleStorage::Float32, 1, 61000, 900, 0x55555555u, 512},
             Case{"float mono, 48001 Hz", SampleStorage::Float32, 1, 48001, 1000, 0u, 512},
             Case{"16-bit stereo across the start", SampleStorage::Int16, 2, 44100, 0, 0x10000000u, 200},
             Case{"float mono across the start", SampleStorage::Float32, 1, 100000, 3, 0u, 100},
             Case{"16-bit stereo across the end", SampleStorage::Int16, 2, 61000, kFrames - 200, 0x3000000u, 512},
             Case{"float stereo across the end", SampleStorage::Float32, 2, 30000, kFrames - 50, 0x1234u, 512},
             Case{"16-bit mono across the end", SampleStorage::Int16, 1, 100000, kFrames - 100, 0u, 512},
             Case{"16-bit stereo gliding up an octave", SampleStorage::Int16, 2, 30000, 500, 0x12345678u, 512, 60000},
             Case{"float mono gliding down to the lowest", SampleStorage::Float32, 1, 100000, 400, 3u, 128, kFrequencyMin},
             Case{"float stereo gliding by 1 Hz", SampleStorage::Float32, 2, 44100, 700, 0u, 511, 44101},
             Case{"16-bit mono gliding, stopped early", SampleStorage::Int16, 1, 61000, 600, 0x80000000u, 100, 30000, 512},
             Case{"16-bit stereo gliding across the end", SampleStorage::Int16, 2, 48000, kFrames - 300, 0u, 512, 96000},
         }) {
        SCOPED_TRACE(c.what);
        // Different on every frame and channel, near full scale, so that a tap on the wrong
        // frame, channel or row shows.
        const WaveData w = makeWave(44100, c.channels, kFrames, c.storage, [](std::int64_t i, int ch) {
            return 0.9 * std::sin(0.37 * static_cast<double>(i) + 1.3 * ch) * std::cos(0.011 * static_cast<double>(i));
        });
        const StepRamp ramp{stepOf(c.frequency), stepOf(c.glidesTo ? c.glidesTo : c.frequency), c.over ? c.over : c.frames};
        const SincTable& t = tables_.forRatio(ramp.largestRatio());
        int expectedFrames = 0;
        const ReadHead from{c.start, c.fraction};
        ReadHead expectedEnd = from;
        const auto expected = reference(w, expectedEnd, ramp, t, c.frames, expectedFrames);
        std::vector<float> out(2 * static_cast<std::size_t>(c.frames), 99.0f);
        ReadHead head = from;
        EXPECT_EQ(resample(w, head, ramp, t, out.data(), c.frames), expectedFrames);
        EXPECT_EQ(head.frame, expectedEnd.frame);
        EXPECT_EQ(head.fraction, expectedEnd.fraction);
        int wrong = 0;
        double worst = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double error = std::abs(out[i] - expected[i]);
            worst = std::max(worst, error);
            wrong += !(error <= kTolerance);
        }
        EXPECT_EQ(wrong, 0) << "largest error " << worst;
    }
}

// Largest sample of `out` from `from` on, in dBFS.
double peakDbfs(const std::vector<float>& out, std::size_t from) {
    double peak = 0;
    for (std::size_t i = from; i < out.size(); ++i) peak = std::max(peak, std::abs(double{out[i]}));
    return 20 * std::log10(peak + 1e-30);
}

// The RMS of what is left of the left channel once the best-fitting sine at `hz` is taken out,
// in dB below that sine: images, aliases and noise together.
double residualBelowTone(const std::vector<float>& out, std::size_t from, double hz) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 2 * from; i < out.size(); i += 2) {
        const double phase = 2 * kPi * hz * static_cast<double>(i / 2) / kOut;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, ys += out[i] * s, yc += out[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0;
    std::size_t n = 0;
    for (std::size_t i = 2 * from; i < out.size(); i += 2, ++n) {
        const double phase = 2 * kPi * hz * static_cast<double>(i / 2) / kOut;
        const double e = out[i] - (a * std::sin(phase) + b * std::cos(phase));
        rest += e * e;
    }
    const double toneRms = std::sqrt((a * a + b * b) / 2);
    return 20 * std::log10(toneRms / std::sqrt(rest / static_cast<double>(n)));
}

std::vector<float> play(ResamplerTest& test, const WaveData& w, int frequency, const SincTableSet& tables,
                        int frames) {
    const std::uint64_t step = stepOf(frequency);
    const SincTable& t = tables.forRatio(static_cast<double>(step) / kUnitStep);
    std::vector<float> out(2 * static_cast<std::size_t>(frames));
    ReadHead head{1000, 0};
    EXPECT_EQ(test.resample(w, head, StepRamp::constant(step), t, out.data(), frames), frames);
    return out;
}

// What the resampler promises: 100 dB against what it should not let through, above the
// output's Nyquist frequency folding back, and images of what it plays. The figures with their
// anchors are in the sound benchmark; here the promise itself, on each instruction set.
TEST_P(ResamplerTest, KeepsAliasesAndImages100DbDown) {
    constexpr int kFrames = 16384;
    constexpr std::size_t kSettled = 4096;  // past the kernel's reach of the start
    // 18 kHz at 44100 played at 88200 is 36 kHz: all of it must vanish.
    const WaveData high = makeWave(44100, 1, 44100, SampleStorage::Float32, [](std::int64_t i, int) {
        return std::sin(2 * kPi * 18000 * static_cast<double>(i) / 44100);
    });
    EXPECT_LT(peakDbfs(play(*this, high, 88200, tables_, kFrames), 2 * kSettled), -100.0);
    // 40 kHz at 96000 played at 100000 is 41.7 kHz.
    const WaveData higher = makeWave(96000, 2, 96000, SampleStorage::Float32, [](std::int64_t i, int) {
        return std::sin(2 * kPi * 40000 * static_cast<double>(i) / 96000);
    });
    EXPECT_LT(peakDbfs(play(*this, higher, kFrequencyMax, tables_, kFrames), 2 * kSettled), -100.0);
    // 1 kHz at 44100 played at 30000 is 680 Hz: nothing else within 100 dB of it.
    const WaveData low = makeWave(44100, 1, 44100, SampleStorage::Float32, [](std::int64_t i, int) {
        return 0.5 * std::sin(2 * kPi * 1000 * static_cast<double>(i) / 44100);
    });
    EXPECT_GT(residualBelowTone(play(*this, low, 30000, tables_, kFrames), kSettled, 1000.0 * 30000 / 44100), 100.0);
}

// Each instruction set, and the program's own path through resample(), which must sound as the
// kernel does whichever set it takes.
std::vector<Path> everyPath() {
    std::vector<Path> paths{Path{}};
    for (ResamplerIsa isa : kEveryIsa) paths.push_back(isa);
    return paths;
}
INSTANTIATE_TEST_SUITE_P(EachPath, ResamplerTest, ::testing::ValuesIn(everyPath()),
                         [](const ::testing::TestParamInfo<Path>& info) { return nameOf(info.param); });

// Whether the processor's flags in /proc/cpuinfo, as the kernel gives them (it leaves out what the
// system does not save the registers of), name every one of `flags`.
bool cpuHasFlags(std::initializer_list<const char*> flags) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        const std::set<std::string> named{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        return std::all_of(flags.begin(), flags.end(), [&](const char* f) { return named.count(f) > 0; });
    }
    return false;
}

// The program plays through the widest vectors the processor runs: on x86, AVX2 with FMA where the
// processor has both, else SSE2, which every x86-64 processor has; NEON on 64-bit ARM.
TEST(ResamplerChoice, TakesTheWidestVectorsTheProcessorRuns) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(resamplerIsa(), cpuHasFlags({"avx2", "fma"}) ? ResamplerIsa::Avx2Fma : ResamplerIsa::Sse2);
#elif defined(__aarch64__)
    EXPECT_EQ(resamplerIsa(), ResamplerIsa::Neon);
#else
    EXPECT_EQ(resamplerIsa(), ResamplerIsa::Portable);
#endif
}

}  // namespace
}  // namespace turnova::sound
