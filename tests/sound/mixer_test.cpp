#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/sound/sound_system.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

constexpr int kOut = 48000;    // output rate, samples per second
constexpr int kBlock = 256;    // output frames per block
constexpr double kPi = 3.14159265358979323846;

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        system_ = makeOfflineSoundSystem(kOut);
        system_->setBlockFrames(kBlock);
        // These tests time the voices to the frame; the output chain has tests of its own below.
        system_->mixer().setLimiting(false);
        device_ = system_->openDevice();
    }

    // A float stereo (or mono) file made of f(frame, channel).
    std::shared_ptr<SoundBuffer> buffer(int rate, int channels, int frames, const std::function<float(int, int)>& f,
                                        int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        std::vector<float> s;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) s.push_back(f(i, c));
        const std::string path = dir_.file("f" + std::to_string(files_++) + ".wav");
        EXPECT_TRUE(test::writeWave(path, rate, channels, s, format));
        lastPath_ = path;
        return device_->createBufferFromFile(path);
    }

    // The identity of the file that buffer() made last.
    FileIdentity identityOfLast() const {
        // Depends on lastPath_, so it has to be called after the buffer() call in question and
        // before the next one.
        struct stat st {};
        EXPECT_EQ(::stat(lastPath_.c_str(), &st), 0);
        return FileIdentity::of(st);
    }

    // Returns interleaved stereo whatever the channel count of the buffers: frame n is at out[2 *
    // n] on the left and out[2 * n + 1] on the right. Each call moves playing voices on, so even a
    // discarded result counts as elapsed time.
    std::vector<float> render(int frames) {
        std::vector<float> out(2 * static_cast<std::size_t>(frames));
        system_->render(out.data(), static_cast<std::size_t>(frames));
        return out;
    }

    test::FixtureDir dir_;
    std::string lastPath_;
    int files_ = 0;
    std::unique_ptr<MixerSoundSystem> system_;
    std::shared_ptr<SoundDevice> device_;
};

// Largest difference between neighbouring frames of one channel. It begins at the second frame, so
// a jump between the previous render and the first frame of `out` is not seen.
float largestStep(const std::vector<float>& out, int channel) {
    float worst = 0;
    for (std::size_t i = 2 + channel; i < out.size(); i += 2) worst = std::max(worst, std::abs(out[i] - out[i - 2]));
    return worst;
}

// Power of `out`'s channel at `hz` (Goertzel), as a fraction of a full-scale sine's; `out` is at
// `rate` samples per second.
double toneLevel(const std::vector<float>& out, int channel, double hz, std::size_t from = 0, int rate = kOut) {
    const double w = 2 * kPi * hz / rate;
    double re = 0, im = 0;
    std::size_t n = 0;
    for (std::size_t i = 2 * from + channel; i < out.size(); i += 2, ++n) {
        // The Hann window tapers both ends to zero, so a tone that doesn't fit a whole number of
        // cycles leaks little into other frequencies.
        const double window = 0.5 - 0.5 * std::cos(2 * kPi * n / ((out.size() - 2 * from) / 2.0));
        re += out[i] * window * std::cos(w * n);
        im -= out[i] * window * std::sin(w * n);
    }
    // A sine of amplitude A correlates to A * n / 2, and the window's mean of one half makes that
    // A * n / 4, hence the divisor.
    return std::sqrt(re * re + im * im) / (n / 4.0);
}

TEST_F(MixerTest, NewBufferStartsAtZeroStoppedAtTheFilesRate) {
    auto b = buffer(22050, 2, 100, [](int, int) { return 0.1f; });
    EXPECT_FALSE(b->playing());
    EXPECT_EQ(b->frequency(), 22050);
    EXPECT_EQ(b->volume(), 0);
    EXPECT_EQ(b->pan(), 0);
    EXPECT_EQ(b->cursors().play, 0);
    EXPECT_EQ(b->cursors().write, 0);
    // Sizes are in bytes of the file's format: 100 frames of two 4-byte floats are 800 bytes.
    EXPECT_EQ(b->sizeBytes(), 100 * 2 * 4);
}

// One value given to all three setters, with what each getter must return. The ranges are
// -10000..0 for volume, -10000..10000 for pan and 100..100000 for frequency, so 44100 becomes 0,
// 10000 and 44100.
struct Clamp {
    std::int32_t set, volume, pan, frequency;
};

TEST_F(MixerTest, ValuesAreClampedAndReadBackAsSet) {
    auto b = buffer(kOut, 2, 10, [](int, int) { return 0.0f; });
    for (const Clamp& c : {Clamp{-20000, -10000, -10000, 100}, Clamp{-7000, -7000, -7000, 100},
                           Clamp{0, 0, 0, 100}, Clamp{50, 0, 50, 100}, Clamp{44100, 0, 10000, 44100},
                           Clamp{200000, 0, 10000, 100000}}) {
        b->setVolume(c.set);
        b->setPan(c.set);
        b->setFrequency(c.set);
        EXPECT_EQ(b->volume(), c.volume) << c.set;
        EXPECT_EQ(b->pan(), c.pan) << c.set;
        EXPECT_EQ(b->frequency(), c.frequency) << c.set;
    }
}

// Settings are hundredths of a decibel, so a gain is 10^(value / 2000): -600 gives about 0.501.
// Positive pan lowers the left channel, negative pan the right, and the volume gain multiplies
// both.
struct Law {
    std::int32_t volume, pan;
    double left, right;  // gains
};

// The eight cases use 8 * 3 * 256 = 6144 frames, well within the buffer's 20000, so the voice
// never ends during the test.
TEST_F(MixerTest, VolumeAndPanLaw) {
    // Opposite signs on the two channels show any bleeding of one into the other.
    auto b = buffer(kOut, 2, 20000, [](int, int c) { return c == 0 ? 0.5f : -0.25f; });
    b->play();
    for (const Law& law : {Law{0, 0, 1, 1}, Law{-600, 0, std::pow(10, -0.3), std::pow(10, -0.3)},
                           Law{0, 1000, std::pow(10, -0.5), 1}, Law{0, -1000, 1, std::pow(10, -0.5)},
                           Law{-2000, 3000, 0.1 * std::pow(10, -1.5), 0.1}, Law{0, 10000, 1e-5, 1},
                           Law{0, -10000, 1, 1e-5}, Law{-10000, 0, 1e-5, 1e-5}}) {
        b->setVolume(law.volume);
        b->setPan(law.pan);
        render(2 * kBlock);  // the glide is over
        const auto out = render(kBlock);
        // The tolerance shrinks with the gain so that the lowest setting is still measured: at
        // gain 1e-5 the left channel must be 5e-6 to within about 1e-6, and plain zero would fail.
        EXPECT_NEAR(out[2 * 100], 0.5 * law.left, 1e-6 + 1e-5 * law.left) << law.volume << " " << law.pan;
        EXPECT_NEAR(out[2 * 100 + 1], -0.25 * law.right, 1e-6 + 1e-5 * law.right) << law.volume << " " << law.pan;
    }
}

// At 44100 the file's 22050 frames last half a second and only a quarter is rendered, so the
// measurement never reaches the end. The first 512 frames are left out because the start fades in.
// The last check shows that a mono file reaches both channels equally.
TEST_F(MixerTest, ToneAtTwiceItsRateComesOutAtTwiceItsFrequency) {
    auto b = buffer(22050, 1, 22050, [](int i, int) { return 0.5f * static_cast<float>(std::sin(2 * kPi * 1000 * i / 22050)); });
    b->setFrequency(44100);
    b->play();
    const auto out = render(kOut / 4);
    const double at2k = toneLevel(out, 0, 2000, 512), at1k = toneLevel(out, 0, 1000, 512);
    EXPECT_NEAR(at2k, 0.5, 0.02);
    EXPECT_LT(at1k, at2k * 1e-3);
    EXPECT_NEAR(toneLevel(out, 1, 2000, 512), at2k, 1e-6);
}

// An output that comes back at another rate: the mixer takes that rate, and a playing voice goes
// on from where it was, at its own pitch.
TEST_F(MixerTest, AnotherOutputRateKeepsEveryVoiceWhereItWasAndAtItsPitch) {
    constexpr int kFileRate = 44100, kNewRate = 44100;
    constexpr double kHz = 1000;
    auto b = buffer(kFileRate, 2, kFileRate, [](int i, int) {
        return 0.5f * static_cast<float>(std::sin(2 * kPi * kHz * i / kFileRate));
    });
    b->play();
    EXPECT_GT(toneLevel(render(kOut / 10), 0, kHz, 512), 0.45);
    // The write cursor is the position the mixer has consumed up to. At the old rate, 4800 output
    // frames used 4410 file frames; the next render must continue from exactly there.
    const std::int64_t before = b->cursors().write;
    system_->mixer().setOutputRate(kNewRate);
    EXPECT_EQ(system_->outputRate(), kNewRate);
    const auto out = render(kNewRate / 10);
    constexpr std::int64_t kBytesPerFrame = 2 * sizeof(float);
    // File and output now both run at 44100, so 4410 rendered frames must move the cursor by 4410
    // * 8 = 35280 bytes. A restarted voice or one still stepping at the old ratio would give
    // another figure.
    EXPECT_EQ(b->cursors().write - before, kNewRate / 10 * kBytesPerFrame)
        << "one file frame per output frame, from where the voice was";
    EXPECT_NEAR(toneLevel(out, 0, kHz, 0, kNewRate), 0.5, 0.02);
    EXPECT_LT(toneLevel(out, 0, kHz * kOut / kNewRate, 0, kNewRate), 0.05) << "the old rate's pitch";
}

// Without filtering, 36 kHz would fold to 48 - 36 = 12 kHz and be clearly audible. The limit of
// -60 dB means a peak under 0.001.
TEST_F(MixerTest, ToneAboveTheOutputsNyquistVanishes) {
    // 18 kHz at 44100 played at 88200 is 36 kHz, above 24 kHz: nothing may fold back.
    auto b = buffer(44100, 1, 44100, [](int i, int) { return static_cast<float>(std::sin(2 * kPi * 18000 * i / 44100)); });
    b->setFrequency(88200);
    b->play();
    const auto out = render(kOut / 4);
    double peak = 0;
    // Skips 512 frames on both channels, since the start of a tone is not a pure tone. The tiny
    // addend in the check keeps the logarithm finite when the output is exactly zero.
    for (std::size_t i = 2 * 512; i < out.size(); ++i) peak = std::max(peak, std::abs(double{out[i]}));
    EXPECT_LT(20 * std::log10(peak + 1e-12), -60.0);
}

TEST_F(MixerTest, CursorsReportTheRenderedStateInBlockSteps) {
    auto b = buffer(kOut, 2, 100000, [](int, int) { return 0.1f; });
    system_->setInflightFrames(100);
    const std::int64_t bpf = 8;  // float stereo
    b->play();
    EXPECT_EQ(b->cursors().write, 0) << "nothing is consumed before the mixer runs";
    render(kBlock);
    EXPECT_EQ(b->cursors().write, kBlock * bpf);
    EXPECT_EQ(b->cursors().play, (kBlock - 100) * bpf);
    render(kBlock - 1);
    EXPECT_EQ(b->cursors().write, (2 * kBlock - 1) * bpf) << "a short render is a short block";
    render(3 * kBlock);
    EXPECT_EQ(b->cursors().write, (5 * kBlock - 1) * bpf);

    // The step glides from 1 to 2 frames across the block: frame i moves by 1 + (i + 1) / kBlock,
    // kBlock + (kBlock + 1) / 2 frames in all; then twice the rate.
    b->setFrequency(2 * kOut);
    b->setPosition(1000 * bpf);
    b->setPosition(2000 * bpf);  // the last one wins
    EXPECT_EQ(b->cursors().write, (5 * kBlock - 1) * bpf) << "a set position waits for the next block";
    render(kBlock);
    const std::int64_t glided = kBlock + (kBlock + 1) / 2;  // and half a frame
    EXPECT_EQ(b->cursors().write, (2000 + glided) * bpf);
    render(kBlock);
    EXPECT_EQ(b->cursors().write, (2000 + glided + 2 * kBlock) * bpf);
    EXPECT_EQ(b->cursors().play, (2000 + glided + 2 * kBlock - 200) * bpf) << "in flight at twice the rate";
    EXPECT_GE(b->cursors().write, b->cursors().play);
}

// A requested byte position and where it must land: rounded down to a whole frame, then held
// between 0 and the buffer's size. With 16-bit stereo a frame is 4 bytes, so 7 becomes 4; with
// 24-bit mono it is 3, so 10 becomes 9.
struct Align {
    int format;
    int channels;
    std::int64_t set, expected;  // bytes
};

TEST_F(MixerTest, PositionIsAlignedAndBounded) {
    const int frames = 1000;
    for (const Align& a : {Align{SF_FORMAT_PCM_16, 2, 7, 4}, Align{SF_FORMAT_PCM_16, 2, 4003, 4000},
                           Align{SF_FORMAT_PCM_24, 1, 10, 9}, Align{SF_FORMAT_PCM_24, 2, 13, 12},
                           Align{SF_FORMAT_PCM_16, 2, -5, 0}, Align{SF_FORMAT_PCM_16, 2, 4000 * 1000LL, 4000},
                           Align{SF_FORMAT_PCM_24, 1, std::int64_t{1} << 45, 3000}}) {
        auto b = buffer(kOut, a.channels, frames, [](int, int) { return 0.1f; }, SF_FORMAT_WAV | a.format);
        b->setPosition(a.set);
        // The buffer is never played: a render takes up a pending position even for a stopped
        // voice, and leaves it there without advancing.
        render(kBlock);
        EXPECT_EQ(b->cursors().write, a.expected) << a.set;
        EXPECT_EQ(b->cursors().play, a.expected) << a.set;
    }
}

// The 1000 frames end inside the fourth block, so the end is tested in mid-block: frame 999 is
// still at full level, with no fade, and frame 1000 is exactly zero.
TEST_F(MixerTest, PlaysOnceToTheEndAndStopsByItself) {
    auto b = buffer(kOut, 2, 1000, [](int, int) { return 0.5f; });
    b->play();
    const auto out = render(4 * kBlock);
    EXPECT_FALSE(b->playing());
    EXPECT_EQ(b->cursors().write, b->sizeBytes());
    EXPECT_NEAR(out[2 * 999], 0.5f, 1e-6);
    for (std::size_t i = 2 * 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "no loop at frame " << i / 2;
    for (float s : render(4 * kBlock)) ASSERT_EQ(s, 0.0f);
    // Reaching the end does not rewind. play() resumes from the current position, so a replay
    // needs setPosition(0) first.
    b->play();  // at the end: ends again at once
    render(kBlock);
    EXPECT_FALSE(b->playing());
    b->setPosition(0);
    b->play();
    EXPECT_NEAR(render(kBlock)[2 * 100], 0.5f, 1e-6);
}

TEST_F(MixerTest, StopKeepsThePosition) {
    auto b = buffer(kOut, 2, 100000, [](int, int) { return 0.5f; });
    b->play();
    render(3 * kBlock);
    // Stopping fades out over part of the next block, but that tail does not count as played: the
    // cursor stays at frame 768, and a later play() goes on from there.
    b->stop();
    EXPECT_FALSE(b->playing());
    auto out = render(kBlock);
    EXPECT_EQ(b->cursors().write, 3 * kBlock * 8);
    EXPECT_EQ(out[2 * (kBlock - 1)], 0.0f) << "silent within the block";
    out = render(2 * kBlock);
    for (float s : out) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(b->cursors().write, 3 * kBlock * 8);
    b->play();
    render(kBlock);
    EXPECT_EQ(b->cursors().write, 4 * kBlock * 8);
}

// One change applied to a steadily playing buffer, watched on the channel that it turns down.
struct Glide {
    const char* what;
    std::function<void(SoundBuffer&)> change;
    int channel;
    float from, to;  // the channel's level before and after
};

// A change glides across the block it comes in (4 ms at least), as the pitch does; a stop fades.
TEST_F(MixerTest, GlidesBoundTheLargestStep) {
    const float kLevel = 0.8f;
    const int glideLimit = std::max(kBlock, kOut * 4 / 1000);  // frames
    for (const Glide& g : {Glide{"volume down", [](SoundBuffer& b) { b.setVolume(-10000); }, 0, kLevel, 0.0f},
                           Glide{"pan right", [](SoundBuffer& b) { b.setPan(10000); }, 0, kLevel, 0.0f},
                           Glide{"pan left", [](SoundBuffer& b) { b.setPan(-10000); }, 1, kLevel, 0.0f},
                           Glide{"stop", [](SoundBuffer& b) { b.stop(); }, 0, kLevel, 0.0f}}) {
        auto b = buffer(kOut, 2, kOut, [&](int, int) { return kLevel; });
        b->play();
        render(2 * kBlock);
        g.change(*b);
        const auto out = render(4 * kBlock);
        EXPECT_LT(largestStep(out, g.channel), kLevel / (kOut * 0.001f)) << g.what << ": no glide of at least 1 ms";
        EXPECT_NEAR(out[2 * (glideLimit - 1) + g.channel], g.to, 1e-4) << g.what << ": not over within its block";
        EXPECT_NEAR(out[g.channel], g.from, 0.02f) << g.what;
    }
}

TEST_F(MixerTest, PositionJumpsAndStartsCrossfadeWithinTwoMilliseconds) {
    // First half +0.8, second half -0.8: a jump between them would step by 1.6.
    auto b = buffer(kOut, 2, kOut, [](int i, int) { return i < kOut / 2 ? 0.8f : -0.8f; });
    b->play();
    auto start = render(kBlock);
    EXPECT_LT(largestStep(start, 0), 0.8f / (kOut * 0.001f)) << "the start fades in";
    EXPECT_NEAR(start[2 * (kOut * 2 / 1000)], 0.8f, 1e-5);
    // Byte 192800 is frame 24100, which is 100 frames into the negative half, so the old and new
    // positions hold opposite levels and the crossfade has the full 1.6 to cover.
    b->setPosition(kOut / 2 * 8 + 800);
    const auto out = render(2 * kBlock);
    EXPECT_LT(largestStep(out, 0), 1.6f / (kOut * 0.001f));
    EXPECT_NEAR(out[2 * (kOut * 2 / 1000)], -0.8f, 1e-5) << "the crossfade lasts at most 2 ms";
}

TEST_F(MixerTest, ReleaseWhilePlayingSilencesAtOnce) {
    auto b = buffer(kOut, 2, kOut, [](int, int) { return 0.5f; });
    b->play();
    render(kBlock);
    // Dropping the last reference takes the voice out with no fade, unlike stop(): the very first
    // frame rendered afterwards must be zero.
    b.reset();
    for (float s : render(kBlock)) ASSERT_EQ(s, 0.0f);
}

// While no render call is under way (the output is lost, stalled, or between two calls) nothing
// can read a released buffer, so each is freed at once, without waiting for a render that may
// not come.
TEST_F(MixerTest, ReleasedBuffersAreFreedAtOnceWhileNothingRenders) {
    auto kept = buffer(kOut, 2, kOut, [](int, int) { return 0.1f; });
    kept->play();
    render(kBlock);
    for (int i = 0; i < 5; ++i) {
        auto replaced = buffer(kOut, 2, kOut, [](int, int) { return 0.2f; });
        replaced->play();
        // A weak reference watches the samples without keeping them alive. It has to be taken
        // before the reset, and it can only expire if the wave cache holds no owning reference
        // itself.
        const std::weak_ptr<const WaveData> samples = system_->waveCache().find(identityOfLast());
        replaced.reset();
        EXPECT_EQ(system_->mixer().retiredCount(), 0u) << "replacement " << i;
        EXPECT_TRUE(samples.expired()) << "replacement " << i << ": its samples are still held";
    }
    // The replaced buffers were played but never rendered, so only the kept one's 0.1 may appear
    // in the mix.
    EXPECT_NEAR(render(kBlock)[2 * (kBlock - 1)], 0.1f, 1e-6) << "the kept buffer plays on";
}

// Whatever a voice holds, the output is a finite number in -1..1: a NaN or an infinity that got
// past the loader would otherwise blast every voice of the mix.
TEST_F(MixerTest, NonFiniteSamplesNeverReachTheOutput) {
    // Builds the wave by hand and adds it as a voice directly, so no file loader can reject or
    // alter the values. The finite samples are ±3 to show that ordinary overload is bounded too,
    // here with limiting off.
    auto wave = std::make_shared<WaveData>();
    wave->channels = 2;
    wave->sampleRate = kOut;
    wave->frames = kOut;
    wave->fileBytesPerSample = 4;
    wave->storage = SampleStorage::Float32;
    wave->samples = SampleMemory::map(sizeof(float) * 2 * kOut);
    auto* s = static_cast<float*>(wave->samples.data());
    for (int i = 0; i < 2 * kOut; ++i)
        s[i] = i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
             : i % 89 == 0 ? std::numeric_limits<float>::infinity()
             : i % 83 == 0 ? -std::numeric_limits<float>::infinity()
             : i % 2 ? 3.0f : -3.0f;
    auto voice = system_->mixer().addVoice(wave);
    voice->play();
    for (int block = 0; block < 20; ++block)
        for (float v : render(kBlock)) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v << " in block " << block;
    system_->mixer().removeVoice(voice);
}

// Each buffer dies at the end of its loop pass, possibly in the middle of a render. The mixer then
// has to keep it aside as retired until no render can be reading it.
TEST_F(MixerTest, ReleaseWhileTheAudioThreadRenders) {
    // Under AddressSanitizer a read of freed samples fails; under ThreadSanitizer a race does.
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // 300 frames is not a multiple of the 256-frame block, so renders also end partway through
        // a block.
        std::vector<float> out(2 * 300);
        while (!done.load()) system_->render(out.data(), 300);
    });
    for (int i = 0; i < 200; ++i) {
        auto b = buffer(kOut, 2, 4000, [](int, int) { return 0.25f; });
        b->setFrequency(30000 + 300 * i);
        b->setVolume(-i);
        b->setPan(i * 40 - 4000);
        b->play();
        b->setPosition(i * 8);
        (void)b->cursors();
        if (i % 3 == 0) system_->mixer().silenceAll();
        std::this_thread::yield();
    }
    done.store(true);
    audio.join();
    std::vector<float> out(2 * kBlock);
    system_->render(out.data(), kBlock);
    // Runs after the thread has joined, when nothing can be using a retired voice, so the list
    // must empty completely.
    system_->mixer().collectRetired();
    EXPECT_EQ(system_->mixer().retiredCount(), 0u);
}

TEST_F(MixerTest, ParameterStormWhileTheAudioThreadRenders) {
    // The event thread changes every parameter of four playing voices as fast as it can while
    // the audio thread renders; under ThreadSanitizer any unsynchronised access shows, and the
    // cursors must stay whole frames inside the buffer.
    std::vector<std::shared_ptr<SoundBuffer>> voices;
    for (int v = 0; v < 4; ++v)
        voices.push_back(buffer(kOut, 2, kOut, [v](int i, int c) { return (c ? -0.2f : 0.2f) * std::sin(i * 0.01f * (v + 1)); },
                                v % 2 ? SF_FORMAT_WAV | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (auto& b : voices) b->play();
    std::atomic<bool> done{false};
    std::atomic<float> loudest{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 300);
        while (!done.load()) {
            system_->render(out.data(), 300);
            for (float x : out)
                if (!(std::abs(x) <= loudest.load(std::memory_order_relaxed))) loudest.store(std::abs(x));
        }
    });
    int faults = 0;
    for (int i = 0; i < 100000; ++i) {
        SoundBuffer& b = *voices[i % 4];
        // Odd voices are 16-bit stereo, 4 bytes a frame, and even ones float stereo, 8 bytes.
        // Since i % 4 picks the voice, the parity of i also gives its frame size.
        const std::int64_t frameBytes = i % 2 ? 4 : 8;
        b.setFrequency(100 + (i * 7919) % 100000);
        b.setVolume(-(i % 10001));
        b.setPan((i * 31) % 20001 - 10000);
        // Positions run from -500 to 499 past the end, so both bounds are hit, mostly off frame
        // boundaries. The long long factor keeps the product, up to about 10^10, from overflowing
        // an int.
        if (i % 5 == 0) b.setPosition((i * 104729LL) % (b.sizeBytes() + 1000) - 500);
        if (i % 97 == 0) b.play();
        const CursorPair c = b.cursors();
        faults += c.write < c.play || c.play < 0 || c.write > b.sizeBytes() || c.write % frameBytes != 0 ||
                  c.play % frameBytes != 0;
        // Volumes stay within 0..-10000, so no clamping applies and the value just set must read
        // back at once, without waiting for a render.
        faults += b.volume() != -(i % 10001);
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(faults, 0);
    EXPECT_TRUE(std::isfinite(loudest.load()));
    // Four voices of amplitude 0.2 sum to 0.8 at most; the factor 1.2 allows up to 0.96.
    EXPECT_LE(loudest.load(), 4 * 0.2f * 1.2f) << "no voice louder than its samples allow";
}

TEST_F(MixerTest, DevicesShareOneMixerAndSilenceAllStopsEveryVoice) {
    auto other = system_->openDevice();
    auto third = system_->openDevice();
    auto a = buffer(kOut, 2, kOut, [](int, int) { return 0.1f; });
    std::vector<float> s(2 * kOut, 0.2f);
    ASSERT_TRUE(test::writeWave(dir_.file("b.wav"), kOut, 2, s, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(test::writeWave(dir_.file("c.wav"), kOut, 1, std::vector<float>(kOut, 0.3f), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    auto b = other->createBufferFromFile(dir_.file("b.wav"));
    auto c = third->createBufferFromFile(dir_.file("c.wav"));
    a->play();
    b->play();
    c->play();
    render(kBlock);
    auto out = render(kBlock);
    EXPECT_NEAR(out[0], 0.6f, 1e-5);
    EXPECT_NEAR(out[1], 0.6f, 1e-5);
    system_->fadeOutAll();
    render(kBlock);
    for (float v : render(kBlock)) ASSERT_EQ(v, 0.0f);
}

// The mixer is quiet, and lets an output rest, only when a render gave silence and nothing is
// left for the next: a voice that plays a silent stretch, fades out after a stop, waits for a
// move, a recording or an end's fade still to come all keep the output running. A play while it
// rests makes the rest's descriptor readable; one before the rest's last look stops the rest.
TEST_F(MixerTest, QuietOnlyWhenNothingIsLeftToRender) {
    Mixer& mixer = system_->mixer();
    const auto woken = [&] {
        pollfd fd{mixer.restFd(), POLLIN, 0};
        return ::poll(&fd, 1, 0) == 1;
    };
    const auto restsAfterABlock = [&] {
        render(kBlock);
        if (!mixer.quiet() || !mixer.beginRest()) return false;
        mixer.endRest();
        return true;
    };
    // Half a second of silence, then a tone.
    auto b = buffer(kOut, 2, kOut, [](int i, int) { return i < kOut / 2 ? 0.0f : 0.5f; });
    EXPECT_TRUE(restsAfterABlock()) << "a buffer that never played";

    b->play();
    EXPECT_FALSE(restsAfterABlock()) << "a voice that plays silence";
    b->setPosition(std::int64_t{kOut} / 2 * 8);
    render(kBlock);
    b->stop();
    EXPECT_FALSE(restsAfterABlock()) << "the block with the stop's fade in it";
    EXPECT_TRUE(restsAfterABlock()) << "the block after the stop's fade";

    render(kBlock);
    ASSERT_TRUE(mixer.quiet());
    b->setPosition(0);
    EXPECT_FALSE(mixer.beginRest()) << "a move not yet applied";
    EXPECT_TRUE(restsAfterABlock()) << "the move applied";

    mixer.setRecording(std::make_shared<RecordingRing>(std::size_t{1} << 12));
    EXPECT_FALSE(restsAfterABlock()) << "a recording";
    mixer.setRecording(nullptr);
    EXPECT_TRUE(restsAfterABlock()) << "the recording ended";

    render(kBlock);
    ASSERT_TRUE(mixer.beginRest());
    EXPECT_FALSE(woken()) << "nothing woke it yet";
    b->play();
    EXPECT_TRUE(woken()) << "a play while the output rests";
    mixer.endRest();
    b->stop();
    render(4 * kBlock);
    ASSERT_TRUE(mixer.quiet());
    mixer.fadeOut();
    EXPECT_FALSE(mixer.beginRest()) << "an end's fade still to render";
    EXPECT_TRUE(restsAfterABlock()) << "the end's fade rendered";
}

// The output chain as the real stream gets it: two loud decks together are turned down below
// full scale instead of clipped, and the end fades the whole output to silence.
class OutputChainTest : public MixerTest {
protected:
    void SetUp() override {
        // The base setup has to run first: it creates the system and turns limiting off, which the
        // next line reverses.
        MixerTest::SetUp();
        system_->mixer().setLimiting(true);
    }
};

// The two full-scale sines would peak near 2 if merely added. Every frame from the first is
// checked, so the limiter may not overshoot while it begins to act. The lower bound rules out
// turning the mix down too far.
TEST_F(OutputChainTest, TwoLoudDecksStayBelowFullScale) {
    auto a = buffer(kOut, 2, kOut, [](int i, int) { return static_cast<float>(std::sin(2 * kPi * 440 * i / kOut)); });
    auto b = buffer(kOut, 2, kOut, [](int i, int) { return static_cast<float>(std::sin(2 * kPi * 1000 * i / kOut)); });
    a->play();
    b->play();
    float loudest = 0;
    for (float v : render(kOut / 2)) loudest = std::max(loudest, std::abs(v));
    EXPECT_LE(loudest, OutputLimiter::kThreshold + 1e-6f);
    EXPECT_GT(loudest, 0.85f) << "turned down to the threshold, not below it";
}

TEST_F(OutputChainTest, TheEndFadesTheWholeOutputWithinFiveMilliseconds) {
    auto b = buffer(kOut, 2, kOut, [](int, int) { return 0.5f; });
    b->play();
    render(4 * kBlock);
    EXPECT_FALSE(system_->mixer().fadedOut());
    system_->mixer().fadeOut();
    const auto out = render(2 * kBlock);
    const int fadeFrames = static_cast<int>(Mixer::kEndFadeSeconds * kOut);
    // A straight ramp from 0.5 to zero moves 0.5 / fadeFrames per frame. The first frame may be at
    // most one such step away from 0.5, and no later step may be larger; the 1% is slack for
    // rounding.
    EXPECT_NEAR(out[0], 0.5f, 0.5f / fadeFrames * 1.01f) << "the fade starts where the sound is";
    EXPECT_LT(largestStep(out, 0), 0.5f / fadeFrames * 1.01f) << "a ramp, not a step";
    for (std::size_t i = 2 * static_cast<std::size_t>(fadeFrames); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "silent from 5 ms on, at frame " << i / 2;
    EXPECT_TRUE(system_->mixer().fadedOut());
}

}  // namespace
}  // namespace turnova::sound
