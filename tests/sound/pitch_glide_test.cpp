#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/interfaces/sound_buffer.h"
#include "platform/sound/mixing/mixer.h"
#include "tests/sound/wave_in_memory.h"

namespace turnova::sound {
namespace {

constexpr int kOut = 48000;          // output and file rate, samples per second
constexpr double kToneHz = 1000;     // in the file
constexpr double kLevel = 0.5;       // of full scale
constexpr double kPi = 3.14159265358979323846;

struct Motion {
    const char* what;
    int blockFrames;
    // The ratio (source frames per output frame) a hand asks for at `seconds` from the start.
    std::function<double(double seconds)> ratio;
};

double sweep(double t) { return 0.5 + 1.5 * std::clamp(t, 0.0, 1.0); }                 // 0.5 to 2 in 1 s
double wobble(double t) { return std::pow(2.0, std::sin(2 * kPi * 3 * t)); }         // 3 Hz, an octave either way

// A voice whose frequency is set before every block, as the control loop sets it, against the
// continuous chirp those settings describe, worked out in double: the ratio moving in a straight
// line from each block's setting to the next, the tone's phase its integral. A ratio held for a
// whole block and jumping at the next (what the mixer did before) drifts from it by half a block
// of the change at every block and fails by tens of dB.
TEST(PitchGlide, AVoiceFollowsTheContinuousChirpOfItsSettings) {
    constexpr double kSeconds = 1.2;
    // The sinc kernel's passband ripple and the float mix: about -110 dB seen.
    constexpr double kLargestErrorDb = -80.0;
    const auto fileFrames = static_cast<std::int64_t>(3 * kOut);
    const auto wave = std::make_shared<WaveData>(test::makeWave(kOut, 1, fileFrames, SampleStorage::Float32, [](std::int64_t i, int) {
        return kLevel * std::sin(2 * kPi * kToneHz * static_cast<double>(i) / kOut);
    }));
    for (const Motion& m : {Motion{"sweep, 128-frame blocks", 128, sweep}, Motion{"sweep, 512-frame blocks", 512, sweep},
                            Motion{"wobble, 128-frame blocks", 128, wobble}, Motion{"wobble, 512-frame blocks", 512, wobble},
                            Motion{"the whole range in one block", 256,
                                   [](double t) { return t < 0.5 ? double(kFrequencyMin) / kOut : double(kFrequencyMax) / kOut; }}}) {
        SCOPED_TRACE(m.what);
        Mixer mixer(kOut);
        mixer.setLimiting(false);  // its delay would shift the comparison
        mixer.setBlockFrames(m.blockFrames);
        const auto voice = mixer.addVoice(wave);
        constexpr std::int64_t kStart = 4800;  // frames into the file: the kernel's reach is all tone
        voice->setPositionFrames(kStart);

        const int blocks = static_cast<int>(kSeconds * kOut / m.blockFrames);
        std::vector<float> out(2 * static_cast<std::size_t>(m.blockFrames));
        double position = kStart;   // source frames, of the reference
        double before = 0;          // ratio at the end of the block before
        double worst = 0;           // largest error, of the tone's level
        for (int k = 0; k < blocks; ++k) {
            const int frequency = static_cast<int>(std::lround(kOut * m.ratio(double(k + 1) * m.blockFrames / kOut)));
            const double ratio = static_cast<double>(frequency) / kOut;
            if (k == 0) {
                before = ratio;
                voice->play();
            }
            voice->setFrequency(frequency);
            mixer.render(out.data(), static_cast<std::size_t>(m.blockFrames));
            for (int i = 0; i < m.blockFrames; ++i) {
                const double expected = kLevel * std::sin(2 * kPi * kToneHz * position / kOut);
                // The start's fade-in (1.5 ms) is not the glide's.
                if (k > 0) worst = std::max(worst, std::abs(out[2 * static_cast<std::size_t>(i)] - expected) / kLevel);
                position += before + (ratio - before) * (i + 1) / m.blockFrames;
            }
            before = ratio;
        }
        EXPECT_LT(20 * std::log10(worst + 1e-30), kLargestErrorDb) << "largest error " << worst << " of the tone";
    }
}

}  // namespace
}  // namespace turnova::sound
