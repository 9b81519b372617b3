#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/output/realtime_thread.h"
#include "platform/sound/sound_system.h"
#include "tests/sound/desktop_output.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

// What the private server's recorder writes: float stereo at its sink's rate.
constexpr double kRecordedBytesPerSecond = 48000.0 * 2 * sizeof(float);

// Waits until the recording at `path` holds `more` seconds of sound past what it held when called
// (nothing, when it was not there yet), or `limit` passes. True when it does. The recorder can lag behind the wall clock on a loaded
// machine; waiting on the file waits on what was really recorded.
bool recordMore(const std::string& path, std::chrono::duration<double> more, std::chrono::seconds limit) {
    std::error_code error;
    const std::uintmax_t held = std::filesystem::file_size(path, error);
    const double wanted = (error ? 0.0 : static_cast<double>(held)) + more.count() * kRecordedBytesPerSecond;
    return test::waitUntil(
        [&] {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            return !error && static_cast<double>(size) >= wanted;
        },
        limit, 10ms);
}

// Each test has a private sound server, pointed at before ALSA is first used, and a folder.
class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::SoundServer::start(why);
        if (!server) GTEST_SKIP() << "no private sound server: " << why;
        server->applyToThisProcess();
    }

    // A buffer of silence longer than any test, playing: the stream does not rest meanwhile, as
    // it does not while a deck plays.
    std::shared_ptr<SoundBuffer> playingSilence(MixerSoundSystem& sound) {
        const std::string file = dir.file("silence.wav");
        EXPECT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", file, "trim", "0", "120"}), 0);
        auto buffer = sound.openDevice()->createBufferFromFile(file);
        buffer->play();
        return buffer;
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
    std::optional<CursorPair> ahead;  // the first cursors seen with the play cursor past the write cursor
    const bool ended = test::waitUntil(
        [&] {
            const CursorPair c = buffer->cursors();
            if (c.write < c.play) ahead = c;
            trailed = trailed || c.write > c.play;
            return ahead || !buffer->playing();
        },
        15s, 5ms);
    ASSERT_FALSE(ahead) << "the play cursor " << ahead->play << " passed the write cursor " << ahead->write;
    EXPECT_TRUE(ended) << "did not play to the end within 15 s";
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

// With nothing to sound, an ALSA or PipeWire stream stops asking for frames after a second; the
// watch does not call that a stall. A play wakes it and the file is heard whole; a move of a
// stopped buffer wakes it long enough to show the new cursors; a recording keeps it awake,
// silence and all.
TEST_F(SoundOutputTest, AQuietStreamRestsAndWhatSoundsWakesIt) {
    const std::string file = dir.file("chirp.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "0.6", "sine",
                                "300-3000", "vol", "0.5"}),
              0);
    auto sound = openDefaultSoundSystem();
    if (sound->outputKind() == OutputKind::Jack)
        GTEST_SKIP() << "a JACK client's period runs whatever it renders: " << sound->outputDescription();
    auto buffer = sound->openDevice()->createBufferFromFile(file);
    const auto rests = [&] { return test::waitUntil([&] { return sound->outputResting(); }, 10s, 5ms); };
    ASSERT_TRUE(rests()) << "an idle stream never rested";
    const std::uint64_t restingAt = sound->callbacks();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(sound->checkOutput(now).state, OutputCheck::State::Fine);
    EXPECT_EQ(sound->checkOutput(now + 2 * MixerSoundSystem::kStallLimit).state, OutputCheck::State::Fine)
        << "a resting stream was taken for a stalled one";

    // Moved while stopped: the cursors show it, though nothing plays.
    constexpr std::int64_t kBytesPerFrame = 4;
    constexpr std::int64_t kMovedTo = 12000 * kBytesPerFrame;
    buffer->setPosition(kMovedTo);
    EXPECT_TRUE(test::waitUntil([&] { return buffer->cursors().play == kMovedTo; }, 2s, 1ms))
        << "a move of a stopped buffer did not reach its cursors: " << buffer->cursors().play;
    EXPECT_GT(sound->callbacks(), restingAt) << "the move did not wake the stream";
    buffer->setPosition(0);
    ASSERT_TRUE(test::waitUntil([&] { return buffer->cursors().play == 0; }, 2s, 1ms));
    ASSERT_TRUE(rests()) << "the stream did not rest again after the move";

    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(server->startRecording(heard, why)) << why;
    const std::uint64_t beforePlay = sound->callbacks();
    const auto played = std::chrono::steady_clock::now();
    buffer->play();
    ASSERT_TRUE(test::waitUntil([&] { return buffer->cursors().write > 0; }, 2s, 1ms)) << "play did not wake the stream";
    const auto rendered = std::chrono::steady_clock::now();
    bool restedWhilePlaying = false;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            restedWhilePlaying = restedWhilePlaying || sound->outputResting();
            return !buffer->playing();
        },
        10s, 1ms));
    EXPECT_FALSE(restedWhilePlaying);
    EXPECT_TRUE(recordMore(heard, std::chrono::duration<double>(sound->streamLatency()) + 400ms, 10s))
        << "the recording stopped growing";
    server->stopRecording();
    EXPECT_GE(test::alignedCorrelation(heard, file, why), 0.9) << why;
    std::printf("woken by play: first block in %.2f ms, %llu callbacks\n",
                std::chrono::duration<double, std::milli>(rendered - played).count(),
                static_cast<unsigned long long>(sound->callbacks() - beforePlay));
    ASSERT_TRUE(rests()) << "the stream did not rest again after the file ended";

    // A recording of the set keeps the output's time: it holds the silence too.
    const std::string set = dir.file("set.wav");
    sound->startRecording(set);
    const auto recorded = std::chrono::duration<double>(OutputStream::kQuietBeforeRestSeconds) + 1s;
    std::error_code error;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const std::uintmax_t size = std::filesystem::file_size(set, error);
            return !error && size >= static_cast<std::uintmax_t>(recorded.count() * sound->outputRate() * 2 * sizeof(float));
        },
        10s, 10ms))
        << "the set's file stopped at " << std::filesystem::file_size(set, error) << " bytes";
    EXPECT_FALSE(sound->outputResting()) << "the stream rested while the set was recorded";
    sound->finishRecording();
    EXPECT_TRUE(rests()) << "the stream did not rest once the recording ended";
}

// Stalls of the whole program longer than its output holds, as a machine that stops it would
// make them: the sink plays silence for each, which each stream counts as one underrun, and a run
// without them counts none. The stop comes from a child, which also lets the program go on.
TEST_F(SoundOutputTest, EachStallOfTheProgramCountsAsOneUnderrun) {
    constexpr int kStalls = 3;
    constexpr auto kStall = 200ms;  // well past the stream's latency: 2.7 ms on PipeWire, 12 ms through ALSA
    constexpr std::uint64_t kCleanCallbacks = 400;  // a second or more of a clean run
    auto sound = openDefaultSoundSystem();
    if (sound->outputKind() == OutputKind::SoundServer)
        GTEST_SKIP() << "ALSA's pulse plug-in reports its server's underruns only as it happens to see them (2 of 3 "
                        "stalls): " << sound->outputDescription();
    auto playing = playingSilence(*sound);
    const std::uint64_t from = sound->callbacks();
    ASSERT_TRUE(test::waitUntil([&] { return sound->callbacks() >= from + kCleanCallbacks; }, 20s, 10ms))
        << "the stream stopped calling back";
    EXPECT_EQ(sound->underruns(), 0u) << "a clean run of " << kCleanCallbacks << " callbacks, " << sound->outputDescription();
    const std::uint64_t clean = sound->underruns();

    const std::string stall = "kill -STOP " + std::to_string(::getpid()) + " && sleep " +
                              std::to_string(std::chrono::duration<double>(kStall).count()) + " && kill -CONT " +
                              std::to_string(::getpid());
    for (int i = 0; i < kStalls; ++i) {
        ASSERT_EQ(test::runCommand({"sh", "-c", stall}), 0);
        // The next stall comes once the stream has run again for a while.
        const std::uint64_t after = sound->callbacks();
        ASSERT_TRUE(test::waitUntil([&] { return sound->callbacks() >= after + 50; }, 10s, 5ms))
            << "the stream did not go on after stall " << i + 1;
    }
    EXPECT_EQ(sound->underruns() - clean, static_cast<std::uint64_t>(kStalls)) << sound->outputDescription();
}

// Polls checkOutput() every 100 ms until it reports `state` or `limit` passes; the last check.
// The longest call goes to `longest`: a reopening try blocks the event thread.
OutputCheck waitForCheck(MixerSoundSystem& sound, OutputCheck::State state, std::chrono::seconds limit,
                         std::chrono::steady_clock::duration& longest) {
    OutputCheck check;
    test::waitUntil(
        [&] {
            const auto before = std::chrono::steady_clock::now();
            check = sound.checkOutput();
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
            return check.state == state;
        },
        limit, 100ms);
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
    ASSERT_TRUE(test::waitUntil([&] { return buffer->cursors().write > 0; }, 10s, 10ms)) << "the stream never started";
    // Twice as long as the running stream takes for kQuietCallbacks callbacks: the stretch after
    // the loss in which a stream that still rendered would be seen to.
    constexpr std::uint64_t kQuietCallbacks = 40;
    const std::uint64_t runningFrom = sound->callbacks();
    const auto measuring = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return sound->callbacks() >= runningFrom + kQuietCallbacks; }, 10s, 1ms))
        << "the stream stopped calling back";
    const auto quietStretch =
        2 * std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - measuring);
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
    const std::uint64_t calledAt = sound->callbacks();
    // The wait ends, failing, as soon as anything renders.
    EXPECT_FALSE(test::waitUntil(
        [&] { return buffer->cursors().write != stoppedAt || sound->callbacks() != calledAt; }, quietStretch, 1ms))
        << "nothing renders without a stream: in " << quietStretch.count() << " ms the cursor went from " << stoppedAt
        << " to " << buffer->cursors().write << ", the callbacks from " << calledAt << " to " << sound->callbacks();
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
    std::printf("loss noticed after %lld ms, quiet for %lld ms, stream back %lld ms after the server; longest "
                "check %lld ms; a failed try %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<ms>(noticed - killed).count()),
                static_cast<long long>(quietStretch.count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(reopened - restarted).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(std::max(noticing, reopening)).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(failedTry).count()));
    ASSERT_EQ(back.state, OutputCheck::State::Back) << "the stream did not come back";
    EXPECT_EQ(capture.stop(), "") << "the libraries wrote to stderr";
    EXPECT_NE(back.message.find(sound->deviceName()), std::string::npos) << back.message;

    // The private server's null sink may take up to 2 s to render a new stream.
    constexpr std::int64_t kSecond = 48000 * 4;  // bytes of the file
    const bool playedOn = test::waitUntil([&] { return buffer->cursors().write >= stoppedAt + kSecond / 4; }, 10s, 10ms);
    const std::int64_t movedTo = buffer->cursors().write;
    EXPECT_TRUE(playedOn) << "the buffer does not play on: its write cursor went from " << stoppedAt << " to " << movedTo;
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

// A server that goes away while the output rests is said once something plays, or at once where
// its library tells (PipeWire's core); and the output comes back with the server.
TEST_F(SoundOutputTest, AServerLostWhileTheOutputRestsIsSaidByTheNextPlayAtTheLatest) {
    const std::string file = dir.file("tone.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "30", "sine",
                                "440", "vol", "0.5"}),
              0);
    auto sound = openDefaultSoundSystem();
    if (sound->outputKind() == OutputKind::Jack) GTEST_SKIP() << "a JACK client does not rest";
    auto buffer = sound->openDevice()->createBufferFromFile(file);
    ASSERT_TRUE(test::waitUntil([&] { return sound->outputResting(); }, 10s, 5ms)) << "an idle stream never rested";
    server->stopServer();
    std::chrono::steady_clock::duration longest{};
    OutputCheck lost;
    if (sound->outputKind() == OutputKind::PipeWire) {
        // PipeWire's core tells at once that its daemon has gone.
        lost = waitForCheck(*sound, OutputCheck::State::Lost, 5s, longest);
        ASSERT_EQ(lost.state, OutputCheck::State::Lost) << "the daemon went away during a rest, and nothing was said";
        buffer->play();
    } else {
        buffer->play();
        lost = waitForCheck(*sound, OutputCheck::State::Lost, 5s, longest);
        ASSERT_EQ(lost.state, OutputCheck::State::Lost) << "a server lost during a rest was not said after a play";
    }
    EXPECT_NE(lost.message.find(sound->deviceName()), std::string::npos) << lost.message;
    ASSERT_TRUE(server->startServerAgain(why)) << why;
    EXPECT_EQ(waitForCheck(*sound, OutputCheck::State::Back, 10s, longest).state, OutputCheck::State::Back);
    const std::int64_t from = buffer->cursors().write;
    EXPECT_TRUE(test::waitUntil([&] { return buffer->cursors().write > from; }, 10s, 10ms)) << "the buffer does not play on";
}

// A server that stops answering leaves the stream open but asks for nothing: after
// kStallLimit without a callback the stream is reported lost, and reopened once it answers.
TEST_F(SoundOutputTest, AStreamThatStallsIsReportedAndReopened) {
    auto sound = openDefaultSoundSystem();
    auto playing = playingSilence(*sound);
    ASSERT_TRUE(test::waitUntil([&] { return sound->callbacks() >= 50; }, 10s, 10ms)) << "the stream never started";

    server->pauseServer();
    // The stream's buffer fills up, then its callbacks stop: none for a stretch of many periods.
    constexpr auto kNoCallbacksFor = 200ms;
    std::uint64_t seen = sound->callbacks();
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (const std::uint64_t c = sound->callbacks(); c != seen) {
                seen = c;
                since = now;
            }
            return now - since >= kNoCallbacksFor;
        },
        10s, 10ms))
        << "the callbacks went on with the server frozen";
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
    EXPECT_TRUE(test::waitUntil([&] { return sound->callbacks() >= reopenedAt + 50; }, 10s, 10ms))
        << "the new stream runs";
}

}  // namespace
}  // namespace turnova::sound
