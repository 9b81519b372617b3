// The ALSA stream's recovery, on ALSA's null device with faults planted between the stream and
// alsa-lib: this program's own definitions of a few of alsa-lib's calls come before the library's,
// pass on to it, and say an underrun or a suspend where a test asks for one.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/output/alsa_stream.h"
#include "tests/sound/wave_in_memory.h"
#include "tests/support/environment.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

namespace {

constexpr unsigned kRate = 48000;  // samples per second, asked of the null device

// What the planted faults do, and what they saw.
struct Faults {
    std::atomic<int> underrunsToSay{0};
    std::atomic<bool> suspended{false};
    std::atomic<bool> resumeRefused{false};  // while suspended: snd_pcm_resume says EAGAIN
    std::atomic<bool> prepareRefused{false}; // snd_pcm_prepare says the device is gone
    std::atomic<int> resumesAsked{0};
    std::atomic<pid_t> audioThread{0};       // the thread a fault was said to
    std::mutex lock;
    std::vector<pid_t> setUpOn;              // under lock: the threads snd_pcm_hw_params ran on
};
Faults gFaults;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t* pcm) {
    static const auto real = next<snd_pcm_sframes_t (*)(snd_pcm_t*)>("snd_pcm_avail_update");
    if (gFaults.suspended.load()) {
        gFaults.audioThread.store(::gettid());
        return -ESTRPIPE;
    }
    int left = gFaults.underrunsToSay.load();
    while (left > 0 && !gFaults.underrunsToSay.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
        gFaults.audioThread.store(::gettid());
        return -EPIPE;
    }
    return real(pcm);
}

extern "C" int snd_pcm_resume(snd_pcm_t*) {
    ++gFaults.resumesAsked;
    if (gFaults.suspended.load() && gFaults.resumeRefused.load()) return -EAGAIN;
    gFaults.suspended.store(false);
    return 0;
}

extern "C" int snd_pcm_prepare(snd_pcm_t* pcm) {
    static const auto real = next<int (*)(snd_pcm_t*)>("snd_pcm_prepare");
    return gFaults.prepareRefused.load() ? -ENODEV : real(pcm);
}

extern "C" int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
    static const auto real = next<int (*)(snd_pcm_t*, snd_pcm_hw_params_t*)>("snd_pcm_hw_params");
    {
        const std::lock_guard<std::mutex> held(gFaults.lock);
        gFaults.setUpOn.push_back(::gettid());
    }
    return real(pcm, params);
}

// The null device takes any write at once; paced as a card is, the stream does not spin.
extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames) {
    static const auto real = next<snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t)>("snd_pcm_writei");
    const snd_pcm_sframes_t written = real(pcm, buffer, frames);
    if (written > 0) std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 * written / kRate));
    return written;
}

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

// ALSA's default device is the null device, a card as far as the stream can tell.
class AlsaRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFaults.underrunsToSay = 0;
        gFaults.suspended = false;
        gFaults.resumeRefused = false;
        gFaults.resumesAsked = 0;
        gFaults.audioThread = 0;
        gFaults.prepareRefused = false;
        stream = std::make_unique<AlsaStream>(static_cast<int>(kRate));
        ASSERT_EQ(stream->kind(), OutputKind::Device) << stream->description();
        // A voice playing silence keeps the stream from resting, as a deck that plays does.
        mixer = std::make_shared<Mixer>(static_cast<int>(kRate));
        voice = mixer->addVoice(std::make_shared<const WaveData>(
            test::makeWave(static_cast<int>(kRate), 1, kVoiceSeconds * kRate, SampleStorage::Int16,
                           [](std::int64_t, int) { return 0.0; })));
        voice->play();
        stream->start(mixer);
        ASSERT_TRUE(test::waitUntil([&] { return stream->callbacks() >= 20; }, 10s, 1ms)) << "the stream never ran";
    }

    // Ends the stream within `limit`; false when it is still ending then, and the stream is left
    // to end on a thread of its own.
    bool endsWithin(std::chrono::milliseconds limit) {
        std::promise<void> ended;
        std::future<void> ending = ended.get_future();
        std::thread([gone = std::move(stream), ended = std::move(ended)]() mutable {
            gone.reset();
            ended.set_value();
        }).detach();
        return ending.wait_for(limit) == std::future_status::ready;
    }

    static constexpr std::int64_t kVoiceSeconds = 60;  // longer than any test
    test::FixtureDir dir;
    test::ScopedVariable alsa{"ALSA_CONFIG_PATH", alsaConfig(dir.file("asound.conf"))};
    std::shared_ptr<Mixer> mixer;
    std::shared_ptr<Voice> voice;
    std::unique_ptr<AlsaStream> stream;

private:
    static std::string alsaConfig(const std::string& path) {
        std::ofstream(path) << "pcm.!default { type null }\nctl.!default { type hw card 31 }\n";
        return "/usr/share/alsa/alsa.conf:" + path;
    }
};

// After kUnderrunsBeforeEnlarging underruns the device is set up again with periods twice as long,
// on a thread that is not the audio thread, which meanwhile waits; the stream plays on.
TEST_F(AlsaRecoveryTest, LongerPeriodsAreSetUpOffTheAudioThread) {
    const int opened = stream->openedPeriodFrames();
    {
        const std::lock_guard<std::mutex> held(gFaults.lock);
        gFaults.setUpOn.clear();
    }
    gFaults.underrunsToSay = static_cast<int>(AlsaStream::kUnderrunsBeforeEnlarging);
    ASSERT_TRUE(test::waitUntil([&] { return stream->periodFrames() >= 2 * opened; }, 10s, 1ms))
        << "the periods stayed at " << stream->periodFrames() << " frames";
    EXPECT_EQ(stream->underruns(), AlsaStream::kUnderrunsBeforeEnlarging);
    const std::uint64_t from = stream->callbacks();
    EXPECT_TRUE(test::waitUntil([&] { return stream->callbacks() >= from + 20; }, 10s, 1ms)) << "the stream stopped";
    EXPECT_TRUE(stream->active());
    const std::lock_guard<std::mutex> held(gFaults.lock);
    ASSERT_FALSE(gFaults.setUpOn.empty()) << "the device was not set up again";
    for (const pid_t thread : gFaults.setUpOn)
        EXPECT_NE(thread, gFaults.audioThread.load()) << "snd_pcm_hw_params ran on the audio thread";
}

// A suspended device is asked to resume until it does, and the stream goes on; one that never
// resumes does not hold a stop up, where alsa-lib's own recovery would wait past it for good.
TEST_F(AlsaRecoveryTest, ASuspendedDeviceIsResumedAndDoesNotHoldAStopUp) {
    gFaults.suspended = true;
    ASSERT_TRUE(test::waitUntil([&] { return gFaults.resumesAsked.load() >= 1; }, 10s, 1ms)) << "never asked to resume";
    const std::uint64_t from = stream->callbacks();
    ASSERT_TRUE(test::waitUntil([&] { return stream->callbacks() >= from + 20; }, 10s, 1ms))
        << "the stream did not go on after the resume";
    EXPECT_TRUE(stream->active());

    gFaults.resumeRefused = true;
    gFaults.suspended = true;
    const int asked = gFaults.resumesAsked.load();
    ASSERT_TRUE(test::waitUntil([&] { return gFaults.resumesAsked.load() >= asked + 3; }, 10s, 1ms))
        << "a suspended device was not asked again";
    EXPECT_TRUE(stream->active()) << "a device still suspended counts as failed";
    EXPECT_TRUE(endsWithin(1s)) << "the stream did not end while its device stayed suspended";
}

// A device that goes away while the stream rests is found as something wakes it: the stream
// fails, and the watch reopens the output, where the wake would otherwise wait on it for good.
TEST_F(AlsaRecoveryTest, ADeviceGoneWhileTheStreamRestedFailsItAtTheWake) {
    voice->stop();
    ASSERT_TRUE(test::waitUntil([&] { return stream->resting(); }, 10s, 1ms)) << "the stream never rested";
    EXPECT_TRUE(stream->active());
    gFaults.prepareRefused = true;
    voice->play();
    EXPECT_TRUE(test::waitUntil([&] { return !stream->active(); }, 10s, 1ms)) << "a device that cannot start again still counts as running";
    EXPECT_FALSE(stream->resting());
    EXPECT_TRUE(endsWithin(1s));
}

}  // namespace
}  // namespace turnova::sound
