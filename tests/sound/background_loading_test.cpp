// Play starts before the samples are in: a voice plays what lies before the load frontier and
// silence past it, and the loader thread shares, stops and fails loads as a user expects.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>

#include "platform/sound/mixer_buffer.h"
#include "platform/sound/sound_system.h"
#include "tests/sound/wave_in_memory.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

constexpr int kOut = 48000;  // output rate, samples per second

double rms(const std::vector<float>& interleaved, std::size_t fromFrame) {
    double sum = 0;
    for (std::size_t i = 2 * fromFrame; i < interleaved.size(); ++i) sum += double(interleaved[i]) * interleaved[i];
    return std::sqrt(sum / double(interleaved.size() - 2 * fromFrame));
}

// A 16-bit stereo file of `dataBytes` of silence, made in no time: all but its header is a hole.
std::string sparseWave(const test::FixtureDir& dir, const std::string& name, std::int64_t dataBytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(test::writeRiff(path, {{"fmt ", test::pcmFormatBody(2, 44100, 16)}, {"data", {}, dataBytes}}));
    EXPECT_EQ(::truncate(path.c_str(), 44 + dataBytes), 0);
    return path;
}

// A voice placed past the frontier waits there in silence, still playing, and sounds as soon as
// the load passes it; through the plain copy (the file at the output's rate) and the resampler.
TEST(BackgroundLoading, AVoicePlaysSilencePastTheFrontierUntilTheLoadPassesIt) {
    for (const int fileRate : {kOut, 44100}) {
        SCOPED_TRACE(fileRate);
        test::FixtureDir dir;
        const std::string path = dir.file("tone.wav");
        constexpr int kFrames = 1 << 21;
        std::vector<float> samples(2 * kFrames);
        for (int i = 0; i < kFrames; ++i)
            samples[2 * i] = samples[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * i / fileRate));
        ASSERT_TRUE(test::writeWave(path, fileRate, 2, samples));
        OpenedWave opened = openWaveFile(path);
        ASSERT_TRUE(opened.decoder);
        auto mixer = std::make_shared<Mixer>(kOut);
        mixer->setLimiting(false);
        mixer->setBlockFrames(256);
        MixerBuffer buffer(mixer, opened.wave);
        constexpr std::int64_t kAt = 600000;  // frames; in the third piece of 262144
        buffer.setPosition(kAt * 4);
        buffer.play();
        std::vector<float> out(2 * 4096);
        auto renderedRms = [&] {
            mixer->render(out.data(), 4096);
            return rms(out, 1024);
        };
        EXPECT_TRUE(buffer.loading());
        // Each render moves the voice on by 4096 frames at most, through the silence.
        int pieces = 0;
        while (opened.wave->readableFrames() < kAt + 16 * 4096) {
            EXPECT_EQ(renderedRms(), 0.0) << "the frontier at " << opened.wave->readableFrames() << " is short of the voice";
            EXPECT_TRUE(buffer.playing());
            ASSERT_EQ(opened.decoder->decodePiece(), SampleDecoder::Step::More);
            ++pieces;
        }
        EXPECT_GE(pieces, 3) << "a piece passed the voice at once: nothing told";
        EXPECT_NEAR(renderedRms(), 0.5 / std::sqrt(2.0), 0.02) << "the load passed the voice";
        EXPECT_TRUE(buffer.playing());
    }
}

// What lies past the frontier is not read even where the memory already holds it (a piece being
// written): the output is silent from the frontier on, sharp for the copy, within the kernel's
// reach for the resampler.
TEST(BackgroundLoading, NothingPastTheFrontierIsHeardEvenWhereTheMemoryHoldsIt) {
    for (const int fileRate : {kOut, 44100}) {
        SCOPED_TRACE(fileRate);
        constexpr int kFrames = 8192;
        constexpr std::int64_t kFrontier = 2048;  // frames
        auto wave = std::make_shared<WaveData>(
            test::makeWave(fileRate, 2, kFrames, SampleStorage::Float32, [](std::int64_t, int) { return 0.5; }));
        ASSERT_TRUE(wave->samples.data());
        wave->frontier.begin();
        wave->frontier.advance(kFrontier);
        auto mixer = std::make_shared<Mixer>(kOut);
        mixer->setLimiting(false);
        MixerBuffer buffer(mixer, wave);
        buffer.play();
        std::vector<float> out(2 * 4096);
        mixer->render(out.data(), 4096);
        const auto reach = static_cast<std::size_t>(kFrontier * kOut / fileRate + (fileRate == kOut ? 0 : 64));
        for (std::size_t i = 2 * reach; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "frame " << i / 2;
        EXPECT_NEAR(out[2 * (reach - 128)], 0.5f, 0.01) << "the frames before the frontier are heard";
    }
}

class LoaderThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        system_ = makeOfflineSoundSystem(kOut, Loading::Behind);
        ASSERT_TRUE(system_->loader());
    }
    test::FixtureDir dir_;
    std::unique_ptr<MixerSoundSystem> system_;
};

// The double voice and a replay take the wave still loading: one read of the file in all.
TEST_F(LoaderThreadTest, BuffersOfAFileStillLoadingShareItsSamplesAndReadItOnce) {
    const std::string path = dir_.file("tone.wav");
    constexpr int kFrames = 1 << 22;  // 16 MiB
    ASSERT_TRUE(test::writeWave(path, 44100, 2, std::vector<float>(2 * kFrames, 0.25f)));
    const std::int64_t before = test::bytesReadSoFar();
    auto first = system_->openDevice()->createBufferFromFile(path);
    auto second = system_->openDevice()->createBufferFromFile(path);
    auto third = system_->openDevice()->createBufferFromFile(path);
    ASSERT_TRUE(system_->loader()->waitUntilIdle(20s));
    EXPECT_LT(test::bytesReadSoFar() - before, std::int64_t{kFrames} * 4 * 5 / 4) << "read more than once";
    const auto& wave = static_cast<MixerBuffer&>(*first).wave();
    EXPECT_EQ(&static_cast<MixerBuffer&>(*second).wave(), &wave);
    EXPECT_EQ(&static_cast<MixerBuffer&>(*third).wave(), &wave);
    EXPECT_FALSE(first->loading());
    EXPECT_EQ(first->loadedBytes(), first->sizeBytes());
    EXPECT_NEAR(wave.sample(kFrames - 1, 1), 0.25f, 1e-4);
    EXPECT_EQ(system_->loader()->bytesToGo(), 0);
}

// A buffer released while it loads stops its load, and its memory goes back.
TEST_F(LoaderThreadTest, ABufferReleasedWhileItLoadsStopsItsLoad) {
    constexpr std::int64_t kBytes = std::int64_t{512} << 20;
    const std::string path = sparseWave(dir_, "long.wav", kBytes);
    const std::int64_t before = test::bytesReadSoFar();
    auto buffer = system_->openDevice()->createBufferFromFile(path);
    EXPECT_GT(system_->loader()->bytesToGo(), 0);
    buffer.reset();
    ASSERT_TRUE(system_->loader()->waitUntilIdle(20s));
    EXPECT_EQ(system_->loader()->bytesToGo(), 0);
    EXPECT_EQ(system_->waveCache().liveEntries(), 0u) << "the samples are still held";
    EXPECT_LT(test::bytesReadSoFar() - before, kBytes / 2) << "the load went on";
    EXPECT_TRUE(system_->takeLoadFailures().empty());
}

// The end of the program stops every load, so that the fade and the drain have the machine.
TEST_F(LoaderThreadTest, TheEndStopsTheLoadsUnderWay) {
    constexpr std::int64_t kBytes = std::int64_t{512} << 20;
    const std::string path = sparseWave(dir_, "long.wav", kBytes);
    const std::int64_t before = test::bytesReadSoFar();
    auto buffer = system_->openDevice()->createBufferFromFile(path);
    buffer->play();
    system_->fadeOutAll();
    ASSERT_TRUE(system_->loader()->waitUntilIdle(20s));
    EXPECT_LT(test::bytesReadSoFar() - before, kBytes / 2) << "the load went on";
    EXPECT_TRUE(buffer->loading()) << "left where it was";
}

// A file that shrinks under its load ends it with one message naming it; what was read plays on.
TEST_F(LoaderThreadTest, AFileThatShrinksWhileItLoadsEndsItsLoadWithOneMessage) {
    constexpr std::int64_t kBytes = std::int64_t{256} << 20;
    const std::string path = sparseWave(dir_, "shrinking.wav", kBytes);
    auto buffer = system_->openDevice()->createBufferFromFile(path);
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    buffer->play();
    ASSERT_TRUE(system_->loader()->waitUntilIdle(20s));
    const std::vector<std::string> failures = system_->takeLoadFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("\"" + path + "\": dati dei campioni troncati o illeggibili"), std::string::npos)
        << failures[0];
    EXPECT_TRUE(system_->takeLoadFailures().empty()) << "said once";
    EXPECT_FALSE(buffer->loading());
    EXPECT_LT(buffer->loadedBytes(), kBytes);
    EXPECT_EQ(buffer->sizeBytes(), kBytes);
    std::vector<float> out(2 * 512);
    system_->render(out.data(), 512);
    EXPECT_TRUE(buffer->playing()) << "the deck plays on";
}

}  // namespace
}  // namespace turnova::sound
