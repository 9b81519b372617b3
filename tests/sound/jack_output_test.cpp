#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/sound/sound_system.h"
#include "tests/sound/desktop_output.h"
#include "tests/support/environment.h"
#include "tests/support/jack_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

constexpr int kPeriod = 128;        // frames: the period the latency goal is set at
constexpr int kBytesPerFrame = 4;   // the fixtures' 16-bit stereo

using test::StderrCapture;

std::unique_ptr<MixerSoundSystem> openQuietly(StderrCapture& capture, std::string& said, std::string& error) {
    std::unique_ptr<MixerSoundSystem> sound;
    try {
        sound = openDefaultSoundSystem();
    } catch (const SoundError& e) {
        error = e.what();
    }
    said = capture.stop();
    return sound;
}

// Waits until `recorder` has taken 300 ms of frames at `rate` past what it holds now: the end of
// what was played reaches it a period and the server's latency later, well inside that.
bool recordPastTheEnd(const test::JackRecorder& recorder, int rate) {
    const std::size_t end = recorder.frames() + static_cast<std::size_t>(rate) * 3 / 10;
    return test::waitUntil([&] { return recorder.frames() >= end; }, 10s);
}

// Writes into `path` an ALSA configuration whose default device is on card 31, the last that ALSA
// numbers, which no machine the tests run on has; what ALSA_CONFIG_PATH is to read.
std::string alsaConfigOnAMissingCard(const std::string& path) {
    std::ofstream(path) << "pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n";
    return "/usr/share/alsa/alsa.conf:" + path;
}

// For its life, no output is to be found: ALSA's default device is on a card that is not there and
// the JACK server looked for has a name no server has. Its end gives the next test the environment back.
struct NoOutputToBeFound {
    explicit NoOutputToBeFound(const test::FixtureDir& dir)
        : alsa("ALSA_CONFIG_PATH", alsaConfigOnAMissingCard(dir.file("asound.conf"))),
          jack("JACK_DEFAULT_SERVER", "turnova-none-" + std::to_string(::getpid())) {}
    test::ScopedVariable alsa;
    test::ScopedVariable jack;
};

// This process's value of `name`, if it has one.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A JACK server of the test's own, and the sound server it would otherwise fall back to.
class JackOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        pulse = test::SoundServer::start(why);
        if (!pulse) GTEST_SKIP() << "no private sound server: " << why;
        pulse->applyToThisProcess();
        jack = test::JackServer::start(kPeriod, why);
        if (!jack) GTEST_SKIP() << "no JACK server: " << why;
        jack->applyToThisProcess();
        recorder = std::make_unique<test::JackRecorder>(jack->name(), why);
        ASSERT_TRUE(recorder->active()) << why;
    }

    std::string why;
    std::unique_ptr<test::SoundServer> pulse;
    std::unique_ptr<test::JackServer> jack;
    std::unique_ptr<test::JackRecorder> recorder;
    test::FixtureDir dir;
};

// With a JACK server the output is its client, at its rate and period, wired to the physical
// playback ports; what it plays comes out of its ports as the file is, and the cursors step by
// one period; nothing of the libraries' reaches stderr.
TEST_F(JackOutputTest, PlaysThroughItsOwnPortsWiredToThePlaybackPorts) {
    const std::string file = dir.file("chirp.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "1.5", "sine",
                                "300-3000", "vol", "0.5"}),
              0);
    StderrCapture capture(dir.file("stderr.txt"));
    std::string said, error;
    auto sound = openQuietly(capture, said, error);
    ASSERT_TRUE(sound) << error;
    EXPECT_EQ(said, "") << "the libraries wrote to stderr";
    ASSERT_EQ(sound->outputKind(), OutputKind::Jack) << sound->outputDescription();
    EXPECT_EQ(sound->outputRate(), test::JackServer::kRate);
    EXPECT_EQ(sound->periodFrames(), kPeriod);
    const std::string line = sound->outputDescription();
    EXPECT_NE(line.find("\"turnova\""), std::string::npos) << line;
    EXPECT_NE(line.find("48000 Hz"), std::string::npos) << line;
    EXPECT_NE(line.find("periodo 128 frame"), std::string::npos) << line;
    std::printf("%s\n", line.c_str());

    const auto ports = recorder->ports("^turnova:", JackPortIsOutput);
    ASSERT_EQ(ports.size(), 2u) << "the client's output ports";
    const auto playback = recorder->ports("", JackPortIsPhysical | JackPortIsInput);
    ASSERT_GE(playback.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto to = recorder->connections(ports[i]);
        EXPECT_EQ(to, std::vector<std::string>{playback[i]}) << ports[i];
    }

    auto buffer = sound->openDevice()->createBufferFromFile(file);
    ASSERT_TRUE(recorder->record(ports[0], ports[1], why)) << why;
    buffer->play();
    std::vector<std::int64_t> steps;
    std::int64_t last = 0;
    std::optional<CursorPair> ahead;  // the first cursors seen with the play cursor past the write cursor
    // Asked every millisecond, within a period (kPeriod frames at 48000 Hz: 2.7 ms), so that most
    // steps are seen one by one.
    const bool ended = test::waitUntil(
        [&] {
            const CursorPair c = buffer->cursors();
            if (c.write < c.play) ahead = c;
            if (c.write != last && last != 0) steps.push_back(c.write - last);
            last = c.write;
            return ahead || !buffer->playing();
        },
        10s, 1ms);
    ASSERT_FALSE(ahead) << "the play cursor " << ahead->play << " passed the write cursor " << ahead->write;
    EXPECT_TRUE(ended) << "did not play to the end within 10 s";
    EXPECT_TRUE(recordPastTheEnd(*recorder, test::JackServer::kRate)) << "the recorder stopped taking frames";
    recorder->stop();

    ASSERT_FALSE(steps.empty());
    // The last step may be cut short by the file's end.
    steps.pop_back();
    const std::int64_t period = kPeriod * kBytesPerFrame;
    EXPECT_EQ(*std::min_element(steps.begin(), steps.end()), period) << "the cursors move by one period";
    EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [&](std::int64_t s) { return s % period == 0; }))
        << "the cursors move in whole periods";

    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(recorder->writeWave(heard));
    const double correlation = test::alignedCorrelation(heard, file, why);
    EXPECT_GE(correlation, 0.99) << why;
    std::printf("correlation %.4f over %zu frames, %zu cursor steps, xruns %llu\n", correlation, recorder->frames(),
                steps.size(), static_cast<unsigned long long>(sound->underruns()));
    sound.reset();
}

// A server that ends (as when its user quits it) is a lost output: said once, and the output comes back through the
// desktop's server (ALSA's default device, or on PipeWire a stream of its own) at the same rate, all without a word of
// the libraries' on stderr.
TEST_F(JackOutputTest, AJackServerThatEndsIsALostOutputThatComesBackThroughTheDefaultDevice) {
    StderrCapture capture(dir.file("stderr.txt"));
    auto sound = openDefaultSoundSystem();
    ASSERT_EQ(sound->outputKind(), OutputKind::Jack);
    ASSERT_TRUE(test::waitUntil([&] { return sound->callbacks() >= 50; }, 10s, 10ms)) << "the client never ran";

    recorder.reset();
    jack->stopServer();
    OutputCheck check;
    ASSERT_TRUE(test::waitUntil([&] { return (check = sound->checkOutput()).state == OutputCheck::State::Lost; },
                                10s, 100ms))
        << "the server's end was not noticed";
    EXPECT_NE(check.message.find("turnova"), std::string::npos) << check.message;
    ASSERT_TRUE(test::waitUntil([&] { return (check = sound->checkOutput()).state == OutputCheck::State::Back; },
                                15s, 100ms))
        << "the output did not come back";
    EXPECT_EQ(sound->outputKind(), desktopOutputOn(*pulse)) << sound->outputDescription();
    sound.reset();
    EXPECT_EQ(capture.stop(), "") << "the libraries wrote to stderr";
}

// A test that finds no output leaves the next one the environment it found: a variable that had a
// value has it again, and one that had none (as ALSA_CONFIG_PATH where the tests run) has none.
TEST(JackOutputWithoutServerTest, FindingNoOutputGivesTheEnvironmentBack) {
    const test::ScopedVariable jackBefore("JACK_DEFAULT_SERVER", "turnova-before");
    const std::optional<std::string> alsaBefore = variable("ALSA_CONFIG_PATH");
    {
        test::FixtureDir dir;
        const NoOutputToBeFound noOutput(dir);
        EXPECT_NE(variable("JACK_DEFAULT_SERVER"), "turnova-before");
        EXPECT_NE(variable("ALSA_CONFIG_PATH"), alsaBefore);
    }
    EXPECT_EQ(variable("JACK_DEFAULT_SERVER"), "turnova-before");
    EXPECT_EQ(variable("ALSA_CONFIG_PATH"), alsaBefore);
}

// Without a JACK server: ALSA's default device (on PipeWire, a stream of the program's own), at
// the sound server's own rate (its sink runs at 48000 Hz, ALSA's default device says 44100),
// and stderr stays empty on each open. Between the two, another user of JACK in the process
// (the test's own probe, or any JACK client) puts JACK's own handlers, which print, in
// place of the program's: the next open puts them back.
TEST(JackOutputWithoutServerTest, TheDefaultDeviceAtTheServersRateWithoutALibraryLine) {
    std::string why;
    auto pulse = test::SoundServer::start(why);
    if (!pulse) GTEST_SKIP() << "no private sound server: " << why;
    pulse->applyToThisProcess();
    test::FixtureDir dir;
    for (int open = 0; open < 2; ++open) {
        if (open == 1) {
            jack_set_error_function(nullptr);
            jack_set_info_function(nullptr);
        }
        StderrCapture capture(dir.file("stderr.txt"));
        std::string said, error;
        auto sound = openQuietly(capture, said, error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(said, "") << "the libraries wrote to stderr";
        EXPECT_EQ(sound->outputKind(), desktopOutputOn(*pulse)) << sound->outputDescription();
        EXPECT_EQ(sound->outputRate(), pulse->sinkRate()) << sound->outputDescription();
        EXPECT_LE(sound->streamLatency(), 0.030) << sound->outputDescription();
        if (open == 0) std::printf("%s\n", sound->outputDescription().c_str());
    }
}

// No output at start: the mixer waits at kRateAwaitingOutput. A JACK server that then comes up at
// another rate, which a JACK client cannot ask it to change, is taken at its own, and a file is
// heard as it is, at its pitch.
TEST(JackOutputWithoutServerTest, AJackServerThatComesAtAnotherRateIsTakenAtItsOwn) {
    constexpr int kJackRate = 44100;
    static_assert(kJackRate != kRateAwaitingOutput);
    test::FixtureDir dir;
    const NoOutputToBeFound noOutput(dir);
    std::string why;
    auto sound = openSoundSystemOrAwaitOutput(why);
    ASSERT_FALSE(why.empty()) << "an output was found: " << sound->outputDescription();
    ASSERT_EQ(sound->outputRate(), kRateAwaitingOutput);
    const std::string file = dir.file("chirp.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", std::to_string(kJackRate), "-c", "2", "-b", "16", file, "synth",
                                "1.5", "sine", "300-3000", "vol", "0.5"}),
              0);
    auto buffer = sound->openDevice()->createBufferFromFile(file);

    auto jack = test::JackServer::start(kPeriod, why, false, kJackRate);
    if (!jack) GTEST_SKIP() << "no JACK server: " << why;
    jack->applyToThisProcess();
    test::JackRecorder recorder(jack->name(), why);
    ASSERT_TRUE(recorder.active()) << why;
    OutputCheck check;
    ASSERT_TRUE(test::waitUntil([&] { return (check = sound->checkOutput()).state == OutputCheck::State::Back; },
                                15s, 100ms))
        << "the JACK server's output was not taken";
    EXPECT_EQ(sound->outputKind(), OutputKind::Jack) << sound->outputDescription();
    EXPECT_EQ(sound->outputRate(), kJackRate) << sound->outputDescription();

    const auto ports = recorder.ports("^turnova:", JackPortIsOutput);
    ASSERT_EQ(ports.size(), 2u) << "the client's output ports";
    ASSERT_TRUE(recorder.record(ports[0], ports[1], why)) << why;
    buffer->play();
    EXPECT_TRUE(test::waitUntil([&] { return !buffer->playing(); }, 10s)) << "did not play to the end within 10 s";
    EXPECT_TRUE(recordPastTheEnd(recorder, kJackRate)) << "the recorder stopped taking frames";
    recorder.stop();
    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(recorder.writeWave(heard));
    EXPECT_GE(test::alignedCorrelation(heard, file, why), 0.99) << why;
}

// No output at all: the program's one message gives ALSA's reason, and stderr stays empty.
TEST(JackOutputWithoutServerTest, NoOutputAtAllIsOneMessageThatQuotesTheLibrary) {
    test::FixtureDir dir;
    const NoOutputToBeFound noOutput(dir);
    StderrCapture capture(dir.file("stderr.txt"));
    std::string said, error;
    auto sound = openQuietly(capture, said, error);
    EXPECT_FALSE(sound) << sound->outputDescription();
    EXPECT_NE(error.find("ALSA"), std::string::npos) << error;
    EXPECT_EQ(said, "") << "the libraries wrote to stderr";
    std::printf("%s\n", error.c_str());
}

}  // namespace
}  // namespace turnova::sound
