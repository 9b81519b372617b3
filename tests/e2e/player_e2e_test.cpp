// The real program under a private X server and a private sound server: controls clicked with
// xdotool at their places, the sound recorded from the sink's monitor and measured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/e2e/recording.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Left deck controls: left, top, width, height in twips from the client area.
struct Place {
    int left, top, width, height;
};
constexpr Place kFileList{3120, 120, 2655, 2430};
constexpr Place kPlay{3120, 3000, 1335, 255};
constexpr Place kStop{4440, 3000, 1335, 255};
constexpr Place kFrequency{2280, 4080, 1095, 255};
constexpr Place kPan{2280, 5040, 1095, 255};
constexpr Place kDoubleVoice{600, 7920, 1935, 375};
constexpr Place kDoubleDelay{2640, 8040, 3135, 255};
constexpr Place kInversion{600, 8760, 1935, 375};

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

class RealPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = XServer::start(why);
        ASSERT_TRUE(x_) << why;
        sound_ = SoundServer::start(why);
        ASSERT_TRUE(sound_) << why;
        char pattern[] = "/tmp/turnova-e2e-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        fs::create_directory(dir_ + "/music");
    }
    void TearDown() override {
        if (program_) program_->kill();
        if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
        else if (!dir_.empty()) std::cerr << "kept for a look: " << dir_ << "\n";
    }

    void makeFixture(const std::string& name, const std::string& soxArgs) {
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + dir_ + "/music/" + name + "' " +
                                    soxArgs + " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string env(const std::string& name) const {
        for (auto& kv : environment_)
            if (kv.rfind(name + "=", 0) == 0) return kv.substr(name.size() + 1);
        return {};
    }

    // Starts the program in the music folder and waits for its window.
    void startProgram() {
        environment_ = sound_->environment(x_->environment());
        std::string why;
        program_ = ChildProcess::start({TURNOVA_BINARY}, environment_, dir_ + "/music",
                                       dir_ + "/program.log", why);
        ASSERT_TRUE(program_) << why;
        int status = 0;
        const std::string out = captureOutput(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "TURNOVA by Dolvek"},
            environment_, status);
        ASSERT_EQ(status, 0) << "no window appeared";
        window_ = out.substr(0, out.find('\n'));
        pause(500ms);
    }

    void xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = 0;
        captureOutput(argv, environment_, status);
        ASSERT_EQ(status, 0) << argv[1];
    }

    // Moves the pointer to a point inside a control (fractions of its size) and clicks.
    void click(const Place& p, int clicks = 1, double fx = 0.5, double fy = 0.5) {
        const int x = static_cast<int>((p.left + p.width * fx) / 15);
        const int y = static_cast<int>((p.top + p.height * fy) / 15);
        xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
        pause(100ms);
        xdo({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
        pause(200ms);
    }
    // The fixture folder holds one file, so it is the list's first row (about 10 px down).
    void chooseFirstFile() { click(kFileList, 2, 0.3, 150.0 / kFileList.height); }

    void record() {
        std::string why;
        ASSERT_TRUE(sound_->startRecording(dir_ + "/heard.wav", why)) << why;
    }
    Recording stopRecording() {
        sound_->stopRecording();
        std::string why;
        Recording r = Recording::read(dir_ + "/heard.wav", why);
        EXPECT_GT(r.frames(), 0u) << why;
        return r;
    }
    std::string log() const {
        std::ifstream in(dir_ + "/program.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<XServer> x_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<ChildProcess> program_;
    std::vector<std::string> environment_;
    std::string dir_;
    std::string window_;
};

TEST_F(RealPlayer, PlaysTheChosenFileStopsAndEndsAtEscapeFromAnotherWindow) {
    makeFixture("a.wav", "synth 6 pinknoise vol 0.5");
    startProgram();
    record();
    chooseFirstFile();
    click(kPlay);
    pause(2500ms);
    click(kStop);
    pause(1000ms);
    Recording heard = stopRecording();

    std::string why;
    const double match = alignedCorrelation(dir_ + "/heard.wav", dir_ + "/music/a.wav", why);
    // The file is longer than what played; compare the played stretch only.
    const std::size_t start = heard.onset();
    ASSERT_LT(start, heard.frames()) << "nothing was heard\n" << log();
    const std::size_t end = heard.frames();
    EXPECT_LT(heard.rms(0, end - heard.at(0.5), end), 1e-4) << "stop silences the deck";
    {
        // Cut the reference to what was heard before stop and compare that.
        const std::string cut = dir_ + "/played.wav";
        const double playedSeconds = 2.0;
        const std::string command = "sox '" + dir_ + "/music/a.wav' '" + cut + "' trim 0 " +
                                    std::to_string(playedSeconds);
        ASSERT_EQ(std::system(command.c_str()), 0);
        const double playedMatch = alignedCorrelation(dir_ + "/heard.wav", cut, why);
        EXPECT_GE(playedMatch, 0.9) << why << " (whole file: " << match << ")";
    }

    int status = 0;
    auto otherWindow = ChildProcess::start({"xmessage", "-name", "altro", "altro"}, environment_,
                                           dir_, dir_ + "/xmessage.log", why);
    ASSERT_TRUE(otherWindow) << why;
    const std::string other = captureOutput({"xdotool", "search", "--sync", "--name", "altro"},
                                            environment_, status);
    ASSERT_EQ(status, 0);
    const std::string otherId = other.substr(0, other.find('\n'));
    click(kPlay);  // a loop must run for Escape to be read
    xdo({"mousemove", "--window", otherId, "5", "5"});
    xdo({"windowfocus", "--sync", otherId});
    const auto pressed = std::chrono::steady_clock::now();
    xdo({"key", "Escape"});
    const auto exitStatus = program_->waitFor(1000ms);
    ASSERT_TRUE(exitStatus.has_value()) << "still running 1 s after Escape\n" << log();
    EXPECT_EQ(*exitStatus, 0) << log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    std::cerr << "ended " << took.count() << " ms after Escape\n";
}

TEST_F(RealPlayer, FrequencyModeRaisesATone) {
    makeFixture("tone.wav", "synth 8 sine 1000 vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kPlay);
    click(kFrequency);
    for (int i = 0; i < 4; ++i) xdo({"mousemove_relative", "--", "25", "0"});
    pause(800ms);
    record();
    pause(1500ms);
    Recording heard = stopRecording();
    const double f = heard.toneFrequency(heard.at(0.2), heard.at(1.4));
    // 100 units to the right raise the frequency by 3000: 44100 -> 47100.
    EXPECT_NEAR(f, 1000.0 * 47100 / 44100, 3.0) << log();
}

TEST_F(RealPlayer, PanModeMovesTheSoundToOneSide) {
    makeFixture("noise.wav", "synth 8 pinknoise vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kPlay);
    click(kPan);
    xdo({"mousemove_relative", "--", "-200", "0"});  // pan -6000: the right falls by 60 dB
    pause(800ms);
    record();
    pause(1000ms);
    Recording heard = stopRecording();
    const double l = heard.rms(0, heard.at(0.1), heard.at(0.9));
    const double r = heard.rms(1, heard.at(0.1), heard.at(0.9));
    EXPECT_GT(l, 0.01) << log();
    EXPECT_NEAR(decibels(r / l), -60.0, 3.0);
}

TEST_F(RealPlayer, FastPanInversionAlternatesTheChannels) {
    makeFixture("noise.wav", "synth 8 pinknoise vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kPlay);
    click(kInversion);
    record();
    pause(2000ms);
    Recording heard = stopRecording();
    const std::size_t window = heard.at(0.005);
    int leftSide = 0, rightSide = 0, changes = 0, last = 0;
    for (std::size_t i = heard.at(0.1); i + window < heard.frames(); i += window) {
        const double ratio = decibels(heard.rms(1, i, i + window) / heard.rms(0, i, i + window));
        const int side = ratio < -20 ? -1 : ratio > 20 ? 1 : 0;
        leftSide += side < 0;
        rightSide += side > 0;
        if (side != 0 && last != 0 && side != last) ++changes;
        if (side != 0) last = side;
    }
    EXPECT_GT(leftSide, 5) << log();
    EXPECT_GT(rightSide, 5);
    EXPECT_GE(changes, 2) << "the pan is thrown from side to side";
}

TEST_F(RealPlayer, DoubleVoiceAddsACopyAtTheSlidersDistance) {
    makeFixture("noise.wav", "synth 10 whitenoise vol 0.3 lowpass 4000");
    startProgram();
    chooseFirstFile();
    click(kPlay);
    click(kDoubleDelay, 1, 0.5);
    xdo({"key", "End"});  // delay 1000: the copy runs 100000 bytes (25000 frames) behind
    pause(300ms);
    click(kDoubleVoice);
    pause(1000ms);
    record();
    pause(2000ms);
    Recording heard = stopRecording();
    const std::size_t from = heard.at(0.1), to = heard.at(1.9);
    const double expectedLag = 25000.0 / 44100 * heard.rate;
    std::size_t bestLag = 0;
    double best = 0;
    const auto near = static_cast<std::size_t>(expectedLag);
    for (std::size_t lag = near - 300; lag < near + 300; ++lag) {
        const double c = heard.autocorrelation(from, to, lag);
        if (c > best) best = c, bestLag = lag;
    }
    double elsewhere = 0;
    for (std::size_t lag = heard.at(0.05); lag < heard.at(0.8); lag += 97)
        if (lag + 400 < near || lag > near + 400)
            elsewhere = std::max(elsewhere, heard.autocorrelation(from, to, lag));
    EXPECT_NEAR(double(bestLag), expectedLag, heard.rate * 0.003) << log();
    EXPECT_GT(best, 0.3) << "a copy at that distance";
    EXPECT_LT(elsewhere, 0.15) << "and at no other";
}

TEST_F(RealPlayer, WithoutAnOutputDeviceItSaysWhyAndExitsWithStatus1) {
    // ALSA's default device pointed at a sound server that is not there.
    const std::string config = dir_ + "/asound.conf";
    std::ofstream(config) << "pcm.!default { type pulse server \"unix:" << dir_ << "/nobody\" }\n";
    environment_ = x_->environment();
    environment_.push_back("PULSE_SERVER=unix:" + dir_ + "/nobody");
    environment_.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + config);
    std::string why;
    program_ = ChildProcess::start({TURNOVA_BINARY}, environment_, dir_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    int status = 0;
    const std::string box = captureOutput(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "TURNOVA by Dolvek"}, environment_, status);
    ASSERT_EQ(status, 0) << "no message box\n" << log();
    EXPECT_TRUE(program_->running()) << "the reason waits to be read";
    xdo({"windowfocus", "--sync", box.substr(0, box.find('\n'))});
    xdo({"key", "Return"});
    const auto exitStatus = program_->waitFor(5000ms);
    ASSERT_TRUE(exitStatus.has_value()) << log();
    EXPECT_EQ(*exitStatus, 1);
    EXPECT_NE(log().find("Impossibile aprire l'uscita audio"), std::string::npos) << log();
}

}  // namespace
