// The real program under a private X server and a private sound server: controls clicked with
// xdotool at their places, the sound recorded from the sink's monitor and measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/e2e/real_program.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;

namespace {

class RealPlayer : public ::testing::Test, protected RealProgram {
protected:
    void SetUp() override { setUpServers("e2e"); }
    void TearDown() override { tearDownServers(HasFailure()); }

    // The fixture folder holds one file, so it is the list's first row.
    void chooseFirstFile() { clickRow(kLeftFileList, 0, 2); }
};

TEST_F(RealPlayer, PlaysTheChosenFileStopsAndEndsAtEscapeFromAnotherWindow) {
    makeFixture("a.wav", "synth 6 pinknoise vol 0.5");
    startProgram();
    record();
    chooseFirstFile();
    click(kLeftPlay);
    pause(2500ms);
    click(kLeftStop);
    pause(1000ms);
    Recording heard = stopRecording();

    std::string why;
    const double match = alignedCorrelation(dir_ + "/heard.wav", music_ + "/a.wav", why);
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

    click(kLeftPlay);  // a loop must run for Escape to be read
    focusAnotherWindow();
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
    click(kLeftPlay);
    click(kLeftFrequency);
    for (int i = 0; i < 4; ++i) xdo({"mousemove_relative", "--", "25", "0"});
    pause(800ms);
    record();
    pause(1500ms);
    Recording heard = stopRecording();
    const double f = heard.toneFrequency(heard.at(0.2), heard.at(1.4));
    // 100 units to the right raise the frequency by 3000: 44100 -> 47100.
    std::cerr << "tone heard at " << f << " Hz, " << f / 1000.0 << " of the file's 1000 Hz\n";
    EXPECT_NEAR(f, 1000.0 * 47100 / 44100, 3.0) << log();
}

TEST_F(RealPlayer, PanModeMovesTheSoundToOneSide) {
    makeFixture("noise.wav", "synth 8 pinknoise vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    click(kLeftPan);
    xdo({"mousemove_relative", "--", "-200", "0"});  // pan -6000: the right falls by 60 dB
    pause(800ms);
    record();
    pause(1000ms);
    Recording heard = stopRecording();
    const double l = heard.rms(0, heard.at(0.1), heard.at(0.9));
    const double r = heard.rms(1, heard.at(0.1), heard.at(0.9));
    std::cerr << "right channel " << decibels(r / l) << " dB against the left\n";
    EXPECT_GT(l, 0.01) << log();
    EXPECT_NEAR(decibels(r / l), -60.0, 3.0);
}

TEST_F(RealPlayer, FastPanInversionAlternatesTheChannels) {
    makeFixture("noise.wav", "synth 8 pinknoise vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    // The throw comes every period + 1 loop passes, and the pass rate is the machine's: 400
    // passes last from about 10 ms (an idle fast machine) to about 0.2 s (a sanitized build
    // under load), so several throws fall in the recording whatever the machine, each side held
    // longer than the 5 ms windows below.
    click(kLeftInversionPeriod, 3);
    xdo({"key", "ctrl+a"});
    xdo({"type", "400"});
    click(kLeftInversion);
    record();
    pause(3000ms);
    Recording heard = stopRecording();
    const std::size_t window = heard.at(0.005);
    int leftSide = 0, rightSide = 0, changes = 0, last = 0;
    // The runs of windows on one side, as in "L37 R40 -1 L39", for the log and a failure message.
    std::string sides;
    char runSide = 0;
    int run = 0;
    const auto endRun = [&] {
        if (run > 0) sides += (sides.empty() ? "" : " ") + std::string(1, runSide) + std::to_string(run);
    };
    for (std::size_t i = heard.at(0.1); i + window < heard.frames(); i += window) {
        const double ratio = decibels(heard.rms(1, i, i + window) / heard.rms(0, i, i + window));
        const int side = ratio < -20 ? -1 : ratio > 20 ? 1 : 0;
        leftSide += side < 0;
        rightSide += side > 0;
        if (side != 0 && last != 0 && side != last) ++changes;
        if (side != 0) last = side;
        const char letter = side < 0 ? 'L' : side > 0 ? 'R' : '-';
        if (letter != runSide) {
            endRun();
            runSide = letter;
            run = 0;
        }
        ++run;
    }
    endRun();
    std::cerr << "sides in 5 ms windows: " << sides << "\n";
    EXPECT_GT(leftSide, 5) << sides << "\n" << log();
    EXPECT_GT(rightSide, 5) << sides;
    EXPECT_GE(changes, 2) << "the pan is thrown from side to side: " << sides;
}

// The sound server dies while a deck plays and comes back: the window says so once, naming the
// output and the reason, keeps working, and the deck is heard again.
TEST_F(RealPlayer, ALostSoundServerIsSaidOnceAndTheDeckIsHeardAgainWhenItReturns) {
    makeFixture("tone.wav", "synth 60 sine 440 vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    pause(1500ms);
    sound_->stopServer();
    std::vector<std::string> windows;
    for (int i = 0; i < 50 && windows.size() < 2; ++i) {
        pause(100ms);
        windows = titledWindows();
    }
    ASSERT_EQ(windows.size(), 2u) << "no message box for the lost output\n" << log();
    const std::string said = log();
    EXPECT_NE(said.find("turnova: L'uscita audio \"ALSA default\" si è interrotta: "), std::string::npos) << said;

    std::string why;
    ASSERT_TRUE(sound_->startServerAgain(why)) << why;
    bool back = false;
    for (int i = 0; i < 150 && !back; ++i) {
        pause(100ms);
        back = log().find("funziona di nuovo") != std::string::npos;
    }
    ASSERT_TRUE(back) << "the output was not reopened\n" << log();
    EXPECT_EQ(titledWindows().size(), 2u) << "the loss is said once";
    // The private server's null sink takes up to 2 s to render a new stream (it sleeps as long
    // as its idle latency), so the recording leaves room for that.
    record();
    pause(3500ms);
    click(kLeftStop);
    pause(500ms);
    Recording heard = stopRecording();
    const std::size_t onset = heard.onset();
    ASSERT_LT(onset + heard.at(1.0), heard.frames()) << "the deck is not heard again\n" << log();
    EXPECT_GT(heard.rms(0, onset + heard.at(0.1), onset + heard.at(0.9)), 0.3) << "the deck's tone, whole";
    EXPECT_LT(heard.rms(0, heard.frames() - heard.at(0.3), heard.frames()), 1e-4) << "and its stop button works";

    click(kLeftPlay);  // a loop must run for Escape to be read
    xdo({"key", "Escape"});
    const auto exitStatus = program_->waitFor(3000ms);
    ASSERT_TRUE(exitStatus.has_value()) << "still running 3 s after Escape\n" << log();
    EXPECT_EQ(*exitStatus, 0) << log();
    expectNoSanitizerReport();
}

TEST_F(RealPlayer, DoubleVoiceAddsACopyAtTheSlidersDistance) {
    makeFixture("noise.wav", "synth 10 whitenoise vol 0.3 lowpass 4000");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    click(kLeftDoubleDelay, 1, 0.5);
    xdo({"key", "End"});  // delay 1000: the copy runs 100000 bytes (25000 frames) behind
    pause(300ms);
    click(kLeftDoubleVoice);
    pause(1000ms);
    record();
    pause(2000ms);
    Recording heard = stopRecording();
    const std::size_t from = heard.at(0.1), to = heard.at(1.9);
    const double expectedLag = 25000.0 / 44100 * heard.rate;
    std::size_t bestLag = 0;
    double best = 0;
    const auto near = static_cast<std::size_t>(expectedLag);
    // The copy is placed from the write cursor the loop read last, and a position takes effect
    // from the mixer's next block: by then the main voice may be up to two blocks further on.
    const std::size_t slack = 2 * 512;  // output frames
    for (std::size_t lag = near - 300; lag < near + slack + 300; ++lag) {
        const double c = heard.autocorrelation(from, to, lag);
        if (c > best) best = c, bestLag = lag;
    }
    double elsewhere = 0;
    for (std::size_t lag = heard.at(0.05); lag < heard.at(0.8); lag += 97)
        if (lag + 400 < near || lag > near + slack + 400)
            elsewhere = std::max(elsewhere, heard.autocorrelation(from, to, lag));
    std::cerr << "copy heard " << bestLag << " frames behind (" << expectedLag << " expected), correlation "
              << best << ", elsewhere at most " << elsewhere << "\n";
    EXPECT_GE(double(bestLag), expectedLag - heard.rate * 0.003) << log();
    EXPECT_LE(double(bestLag), expectedLag + slack + heard.rate * 0.003) << log();
    EXPECT_GT(best, 0.3) << "a copy at that distance";
    EXPECT_LT(elsewhere, 0.15) << "and at no other";
}

// No output at start: the window still opens and says so once, naming the output and the
// reason; a deck played meanwhile is heard from where it is once the sound server comes.
TEST_F(RealPlayer, WithoutAnOutputAtStartTheWindowOpensAndTheDeckIsHeardOnceTheOutputComes) {
    makeFixture("tone.wav", "synth 60 sine 440 vol 0.5");
    sound_->stopServer();
    std::string why;
    program_ = ChildProcess::start({TURNOVA_BINARY}, environment_, music_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    std::vector<std::string> windows;
    for (int i = 0; i < 100 && windows.size() < 2; ++i) {
        pause(100ms);
        windows = titledWindows();
    }
    ASSERT_EQ(windows.size(), 2u) << "no window and message box for the missing output\n" << log();
    // The main window is the wider of the two.
    auto width = [&](const std::string& id) {
        int status = 0;
        const std::string shape = captureOutput({"xdotool", "getwindowgeometry", "--shell", id}, environment_, status);
        const std::size_t at = shape.find("WIDTH=");
        return at == std::string::npos ? 0 : std::atoi(shape.c_str() + at + 6);
    };
    window_ = width(windows[0]) > width(windows[1]) ? windows[0] : windows[1];
    EXPECT_NE(log().find("turnova: Nessuna uscita audio."), std::string::npos) << log();
    EXPECT_TRUE(program_->running()) << log();
    chooseFirstFile();
    click(kLeftPlay);

    ASSERT_TRUE(sound_->startServerAgain(why)) << why;
    bool back = false;
    for (int i = 0; i < 150 && !back; ++i) {
        pause(100ms);
        back = log().find("funziona di nuovo") != std::string::npos;
    }
    ASSERT_TRUE(back) << "the output was not opened once it came\n" << log();
    EXPECT_EQ(titledWindows().size(), 2u) << "the missing output is said once";
    // The private server's null sink takes up to 2 s to render a new stream.
    record();
    pause(3500ms);
    Recording heard = stopRecording();
    const std::size_t onset = heard.onset();
    ASSERT_LT(onset + heard.at(1.0), heard.frames()) << "the deck is not heard\n" << log();
    EXPECT_GT(heard.rms(0, onset + heard.at(0.1), onset + heard.at(0.9)), 0.3) << "the deck's tone, whole";

    xdo({"key", "Escape"});
    const auto exitStatus = program_->waitFor(3000ms);
    ASSERT_TRUE(exitStatus.has_value()) << "still running 3 s after Escape\n" << log();
    EXPECT_EQ(*exitStatus, 0) << log();
    expectNoSanitizerReport();
}

}  // namespace

