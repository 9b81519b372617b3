#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sound/mixing/audio_thread.h"
#include "platform/sound/output/realtime_thread.h"
#include "platform/sound/sound_system.h"
#include "tests/sound/desktop_output.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wave_fixture.h"

// libpulse and ALSA's plug-ins run threads of their own and are not instrumented, and ALSA
// unloads its plug-ins before exit, leaving what they keep without a name that a suppression
// could match: their races and leaks are not ours. Leaks are therefore not checked in this test
// program (the mixer's own tests check them); addressing errors still are.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\nrace:libasound\n";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

// What the private server's recorder writes: float stereo at its sink's rate.
constexpr double kRecordedBytesPerSecond = 48000.0 * 2 * sizeof(float);

// Waits until the recording at `path` holds `more` seconds of sound past what it held when called,
// or `limit` passes. True when it does. The recorder can lag behind the wall clock on a loaded
// machine; waiting on the file waits on what was really recorded.
bool recordMore(const std::string& path, std::chrono::duration<double> more, std::chrono::seconds limit) {
    std::error_code error;
    const auto from = static_cast<double>(std::filesystem::file_size(path, error));
    const double wanted = from + more.count() * kRecordedBytesPerSecond;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (static_cast<double>(std::filesystem::file_size(path, error)) >= wanted && !error) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Each test has a private sound server, pointed at before ALSA is first used, and a folder.
class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::SoundServer::start(why);
        if (!server) GTEST_SKIP() << "no private sound server: " << why;
        server->applyToThisProcess();
    }

    std::string why;
    std::unique_ptr<test::SoundServer> server;
    test::FixtureDir dir;
};

// The server is the stack it says it is, and the one asked for: a run through PipeWire hears the
// program through PipeWire, not through PulseAudio again. pipewire-pulse names itself.
TEST_F(SoundOutputTest, TheServerIsTheStackItWasAskedFor) {
    using Stack = test::SoundServer::Stack;
    const char* variable = std::getenv(test::SoundServer::kStackVariable);
    const std::string asked = variable ? variable : "";
    if (asked == "pipewire" || asked == "pulseaudio") {
        EXPECT_EQ(server->stack(), asked == "pipewire" ? Stack::PipeWire : Stack::PulseAudio);
    }
    int status = 0;
    const std::string info =
        test::captureOutput({"pactl", "--server=" + server->address(), "info"}, server->environment(), status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_EQ(info.find("on PipeWire") != std::string::npos, server->stack() == Stack::PipeWire) << info;
}

TEST_F(SoundOutputTest, PlaysAFileThroughTheRealStreamIntoASoundServer) {
    const std::string file = dir.file("chirp.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "1.5", "sine",
                                "300-3000", "vol", "0.5"}),
              0);

    std::unique_ptr<MixerSoundSystem> sound;
    try {
        sound = openDefaultSoundSystem();
    } catch (const SoundError& e) {
        FAIL() << "the sound server runs but the output does not open: " << e.what();
    }
    EXPECT_FALSE(sound->deviceName().empty());
    EXPECT_GT(sound->streamLatency(), 0.0);
    EXPECT_EQ(sound->outputKind(), desktopOutputOn(*server)) << sound->outputDescription();
    EXPECT_EQ(sound->outputRate(), server->sinkRate()) << "the stream runs at the server's rate";
    // Through ALSA's plug-in, libpulse's thread moves every frame to the server: where the audio
    // thread is real-time, so is that one.
    if (sound->outputKind() == OutputKind::SoundServer && realtimeRefusal().empty()) {
        std::size_t pulseThreads = 0;
        for (const pid_t id : processThreads()) {
            std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name != "threaded-ml") continue;
            ++pulseThreads;
            EXPECT_EQ(::sched_getscheduler(id), SCHED_FIFO) << "libpulse's thread " << id << " runs at normal priority";
        }
        EXPECT_GT(pulseThreads, 0u) << "no thread of libpulse's: " << sound->outputDescription();
        EXPECT_NE(sound->outputDescription().find("e così il thread del plug-in"), std::string::npos) << sound->outputDescription();
    }
    auto buffer = sound->openDevice()->createBufferFromFile(file);

    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(server->startRecording(heard, why)) << why;
    buffer->play();
    bool trailed = false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (buffer->playing() && std::chrono::steady_clock::now() < deadline) {
        const CursorPair c = buffer->cursors();
        ASSERT_GE(c.write, c.play);
        trailed = trailed || c.write > c.play;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(buffer->playing()) << "did not play to the end within 15 s";
    EXPECT_TRUE(trailed) << "the play cursor never trailed the write cursor";
    // The end is heard a stream latency later; the margin takes in the server's own buffering.
    EXPECT_TRUE(recordMore(heard, std::chrono::duration<double>(sound->streamLatency()) + 400ms, 10s))
        << "the recording stopped growing";
    server->stopRecording();

    const double correlation = test::alignedCorrelation(heard, file, why);
    EXPECT_GE(correlation, 0.9) << why;
    RecordProperty("correlation", std::to_string(correlation));
    std::printf("correlation %.4f, stream latency %.1f ms, device low latency %.1f ms, underruns %llu, %s\n",
                correlation, 1000 * sound->streamLatency(), 1000 * sound->deviceLowLatency(),
                static_cast<unsigned long long>(sound->underruns()), sound->deviceName().c_str());
}

// Polls checkOutput() every 100 ms until it reports `state` or `limit` passes. The longest call
// goes to `longest`: a reopening try blocks the event thread.
OutputCheck waitForCheck(MixerSoundSystem& sound, OutputCheck::State state, std::chrono::seconds limit,
                         std::chrono::steady_clock::duration& longest) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    OutputCheck check;
    do {
        const auto before = std::chrono::steady_clock::now();
        check = sound.checkOutput();
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
        if (check.state != state) std::this_thread::sleep_for(100ms);
    } while (check.state != state && std::chrono::steady_clock::now() < deadline);
    return check;
}

// The sound server dies while a buffer plays: the stream says so once, keeps the buffer where it
// was, and once the server is back the same buffer is heard again, from there. The libraries
// say nothing on stderr meanwhile, however often the output is tried.
TEST_F(SoundOutputTest, ALostSoundServerIsReportedOnceAndTheStreamComesBackWithIt) {
    const std::string file = dir.file("tone.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "60", "sine",
                                "440", "vol", "0.5"}),
              0);
    test::StderrCapture capture(dir.file("stderr.txt"));
    auto sound = openDefaultSoundSystem();
    auto buffer = sound->openDevice()->createBufferFromFile(file);
    buffer->play();
    const auto started = std::chrono::steady_clock::now();
    while (buffer->cursors().write == 0 && std::chrono::steady_clock::now() - started < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(buffer->cursors().write, 0) << "the stream never started";
    EXPECT_EQ(sound->checkOutput().state, OutputCheck::State::Fine);

    server->stopServer();
    const auto killed = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration noticing{}, reopening{};
    const OutputCheck lost = waitForCheck(*sound, OutputCheck::State::Lost, 8s, noticing);
    const auto noticed = std::chrono::steady_clock::now();
    ASSERT_EQ(lost.state, OutputCheck::State::Lost) << "the server's end was not noticed";
    EXPECT_NE(lost.message.find(sound->deviceName()), std::string::npos) << lost.message;
    EXPECT_NE(lost.message.find("si è interrotta"), std::string::npos) << lost.message;
    EXPECT_EQ(sound->checkOutput().state, OutputCheck::State::StillLost) << "said once, not on every check";
    const std::int64_t stoppedAt = buffer->cursors().write;
    // A stretch in which a running stream would have moved the cursor by tens of periods.
    constexpr auto kQuietStretch = 300ms;
    std::this_thread::sleep_for(kQuietStretch);
    EXPECT_EQ(buffer->cursors().write, stoppedAt) << "nothing renders without a stream";
    EXPECT_TRUE(buffer->playing());

    // A try while the server is down: the check is told that the retry is due.
    const auto tried = std::chrono::steady_clock::now();
    const OutputCheck stillLost = sound->checkOutput(tried + MixerSoundSystem::kRetryEvery);
    const auto failedTry = std::chrono::steady_clock::now() - tried;
    EXPECT_EQ(stillLost.state, OutputCheck::State::StillLost);
    EXPECT_EQ(stillLost.message, "");
    ASSERT_TRUE(server->startServerAgain(why)) << why;
    const auto restarted = std::chrono::steady_clock::now();
    const OutputCheck back = waitForCheck(*sound, OutputCheck::State::Back, 15s, reopening);
    const auto reopened = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("loss noticed after %lld ms, stream back %lld ms after the server; longest check %lld ms; a failed try %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<ms>(noticed - killed).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(reopened - restarted).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(std::max(noticing, reopening)).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(failedTry).count()));
    ASSERT_EQ(back.state, OutputCheck::State::Back) << "the stream did not come back";
    EXPECT_EQ(capture.stop(), "") << "the libraries wrote to stderr";
    EXPECT_NE(back.message.find(sound->deviceName()), std::string::npos) << back.message;

    // The private server's null sink may take up to 2 s to render a new stream.
    constexpr std::int64_t kSecond = 48000 * 4;  // bytes of the file
    const auto resumed = std::chrono::steady_clock::now();
    while (buffer->cursors().write < stoppedAt + kSecond / 4 && std::chrono::steady_clock::now() - resumed < 10s)
        std::this_thread::sleep_for(10ms);
    const std::int64_t movedTo = buffer->cursors().write;
    EXPECT_GE(movedTo, stoppedAt + kSecond / 4) << "the buffer does not play on";
    EXPECT_LT(movedTo, stoppedAt + kSecond) << "the buffer did not play on from where it stopped";
    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(server->startRecording(heard, why)) << why;
    EXPECT_TRUE(recordMore(heard, 1500ms, 10s)) << "the recording stopped growing";
    server->stopRecording();
    EXPECT_EQ(sound->checkOutput().state, OutputCheck::State::Fine);
    // Cut the first and last moments, where the recorder and the stream meet.
    const std::string middle = dir.file("middle.wav");
    ASSERT_EQ(test::runCommand({"sox", heard, middle, "trim", "0.3", "0.8"}), 0);
    const std::string reference = dir.file("reference.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", reference, "synth", "0.5",
                                "sine", "440", "vol", "0.5"}),
              0);
    EXPECT_GE(test::alignedCorrelation(middle, reference, why), 0.9) << why;
}

// A server that stops answering leaves the stream open but asks for nothing: after
// kStallLimit without a callback the stream is reported lost, and reopened once it answers.
TEST_F(SoundOutputTest, AStreamThatStallsIsReportedAndReopened) {
    auto sound = openDefaultSoundSystem();
    const auto started = std::chrono::steady_clock::now();
    while (sound->callbacks() < 50 && std::chrono::steady_clock::now() - started < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(sound->callbacks(), 50u) << "the stream never started";

    server->pauseServer();
    // The stream's buffer fills up, then its callbacks stop: none for a stretch of many periods.
    constexpr auto kNoCallbacksFor = 200ms;
    const auto stopDeadline = std::chrono::steady_clock::now() + 10s;
    std::uint64_t seen = sound->callbacks();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < kNoCallbacksFor && std::chrono::steady_clock::now() < stopDeadline) {
        std::this_thread::sleep_for(10ms);
        if (const std::uint64_t c = sound->callbacks(); c != seen) {
            seen = c;
            since = std::chrono::steady_clock::now();
        }
    }
    ASSERT_GE(std::chrono::steady_clock::now() - since, kNoCallbacksFor) << "the callbacks went on with the server frozen";
    const auto now = std::chrono::steady_clock::now();
    sound->checkOutput(now);
    ASSERT_EQ(sound->checkOutput(now + 100ms).state, OutputCheck::State::Fine) << "a stall under the limit";
    const OutputCheck lost = sound->checkOutput(now + MixerSoundSystem::kStallLimit);
    server->resumeServer();
    ASSERT_EQ(lost.state, OutputCheck::State::Lost);
    EXPECT_NE(lost.message.find("non chiede più campioni da 5 secondi"), std::string::npos) << lost.message;

    const auto retryAt = now + MixerSoundSystem::kStallLimit + MixerSoundSystem::kRetryEvery;
    EXPECT_EQ(sound->checkOutput(retryAt - 1ms).state, OutputCheck::State::StillLost) << "no try before it is due";
    const OutputCheck back = sound->checkOutput(retryAt);
    ASSERT_EQ(back.state, OutputCheck::State::Back) << "the stream was not reopened";
    const std::uint64_t reopenedAt = sound->callbacks();
    const auto resumed = std::chrono::steady_clock::now();
    while (sound->callbacks() < reopenedAt + 50 && std::chrono::steady_clock::now() - resumed < 10s)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(sound->callbacks(), reopenedAt + 50) << "the new stream runs";
}

}  // namespace
}  // namespace turnova::sound
