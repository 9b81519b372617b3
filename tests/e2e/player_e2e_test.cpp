// The real program under a private X server and a private sound server: controls clicked with
// xdotool at their places, the sound recorded from the sink's monitor and measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/real_program.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;

namespace {

// Below this in the root mean square, a channel is silent.
constexpr double kSilent = 1e-4;

// Whether `r` holds sound and then, for its last `seconds`, silence on the left channel.
bool endsInSilence(const Recording& r, double seconds) {
    const auto tail = static_cast<std::size_t>(seconds * r.rate);
    return r.onset() + tail < r.frames() && r.rms(0, r.frames() - tail, r.frames()) < kSilent;
}

// Whether `r` holds at least `seconds` of sound from its onset on.
bool heardFor(const Recording& r, double seconds) {
    return r.onset() + static_cast<std::size_t>(seconds * r.rate) <= r.frames();
}

class RealPlayer : public ::testing::Test, protected RealProgram {
protected:
    void SetUp() override { setUpServers("e2e"); }
    void TearDown() override { tearDownServers(HasFailure()); }

    // The fixture folder holds one file, so it is the list's first row.
    void chooseFirstFile() { clickRow(kLeftFileList, 0, 2); }

    // Reads the recording as it grows, 10 ms at a time from where the last look ended, until
    // `changed` holds over the 50 ms up to some point, then until the recording holds `after`
    // seconds past that point. The point, in frames; 0 when the change was not heard.
    std::size_t waitForChange(const std::function<bool(const Recording&, std::size_t from, std::size_t to)>& changed,
                              double after) {
        std::size_t next = 0, at = 0;
        waitForHeard(
            [&](const Recording& r) {
                const std::size_t window = r.at(0.05), step = r.at(0.01);
                for (; at == 0 && next + window <= r.frames(); next += step)
                    if (changed(r, next, next + window)) at = next + window;
                return at > 0 && at + static_cast<std::size_t>(after * r.rate) <= r.frames();
            },
            10s);
        return at;
    }
};

TEST_F(RealPlayer, PlaysTheChosenFileStopsAndEndsAtEscapeFromAnotherWindow) {
    makeFixture("a.wav", "synth 6 pinknoise vol 0.5");
    startProgram();
    record();
    chooseFirstFile();
    click(kLeftPlay);
    // What is compared below: the file's first seconds, heard whole (and a little more) before
    // the stop.
    const double playedSeconds = 2.0;
    EXPECT_TRUE(waitForHeard([&](const Recording& r) { return heardFor(r, playedSeconds + 0.3); }, 10s))
        << "the file was not heard for " << playedSeconds << " s\n" << log();
    click(kLeftStop);
    // As long as the silence checked below.
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return endsInSilence(r, 0.5); }, 5s)) << "stop silences the deck";
    Recording heard = stopRecording();

    std::string why;
    const double match = alignedCorrelation(dir_ + "/heard.wav", music_ + "/a.wav", why);
    // The file is longer than what played; compare the played stretch only.
    const std::size_t start = heard.onset();
    ASSERT_LT(start, heard.frames()) << "nothing was heard\n" << log();
    const std::size_t end = heard.frames();
    EXPECT_LT(heard.rms(0, end - heard.at(0.5), end), kSilent) << "stop silences the deck";
    {
        // Cut the reference to what was heard before stop and compare that.
        const std::string cut = dir_ + "/played.wav";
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

// The loop's pace is the effects' clock, and nothing else: what a test hears holds at the default
// pace and unpaced alike.
// A pace, and the inversion period (passes) whose throws last long enough to be heard apart at it.
struct Pace {
    const char* name;
    const char* passRate;  // --pass-rate's value; empty for the default
    const char* inversionPeriod;
};

class AtEachPace : public RealPlayer, public ::testing::WithParamInterface<Pace> {
protected:
    std::vector<std::string> paceArguments() const {
        return *GetParam().passRate == 0 ? std::vector<std::string>{}
                                         : std::vector<std::string>{"--pass-rate", GetParam().passRate};
    }
};
// At the default 8000 passes a second, 400 passes are 50 ms; unpaced, a pass lasts from about a
// microsecond (an idle fast machine) to tens of them (a sanitized build under load), so a throw
// every 100 000 passes is held from a tenth of a second to a few.
INSTANTIATE_TEST_SUITE_P(Paces, AtEachPace,
                         ::testing::Values(Pace{"Default", "", "400"}, Pace{"Unpaced", "0", "100000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AtEachPace, FrequencyModeRaisesATone) {
    makeFixture("tone.wav", "synth 8 sine 1000 vol 0.5");
    startProgram({}, paceArguments());
    chooseFirstFile();
    click(kLeftPlay);
    click(kLeftFrequency);
    ASSERT_TRUE(waitForLamp(kLeftFrequencyLamp, kLampOn, 2s)) << "frequency mode is not on\n" << log();
    record();
    for (int i = 0; i < 4; ++i) xdo({"mousemove_relative", "--", "25", "0"});
    // Measured from a little after the tone is first heard to rise, when every move has come in.
    // Hz: the file's 1000 Hz and more than a count of zero crossings over 50 ms can be off.
    constexpr double kRisen = 1005;
    const std::size_t raised = waitForChange(
        [](const Recording& r, std::size_t from, std::size_t to) { return r.toneFrequency(from, to) > kRisen; }, 1.5);
    Recording heard = stopRecording();
    ASSERT_GT(raised, 0u) << "the tone never rose\n" << log();
    const double f = heard.toneFrequency(raised + heard.at(0.2), raised + heard.at(1.4));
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
    ASSERT_TRUE(waitForLamp(kLeftPanLamp, kLampOn, 2s)) << "pan mode is not on\n" << log();
    record();
    xdo({"mousemove_relative", "--", "-200", "0"});  // pan -6000: the right falls by 60 dB
    // Measured from where the right channel is first heard to fall, two thirds of the way down.
    constexpr double kFallen = -40;  // dB against the left
    const std::size_t moved = waitForChange(
        [](const Recording& rec, std::size_t from, std::size_t to) {
            return rec.rms(0, from, to) > kSilent && decibels(rec.rms(1, from, to) / rec.rms(0, from, to)) < kFallen;
        },
        1.0);
    Recording heard = stopRecording();
    ASSERT_GT(moved, 0u) << "the sound never moved to the left\n" << log();
    const double l = heard.rms(0, moved + heard.at(0.1), moved + heard.at(0.9));
    const double r = heard.rms(1, moved + heard.at(0.1), moved + heard.at(0.9));
    std::cerr << "right channel " << decibels(r / l) << " dB against the left\n";
    EXPECT_GT(l, 0.01) << log();
    EXPECT_NEAR(decibels(r / l), -60.0, 3.0);
}

// A recording's 5 ms windows, from 0.1 s on, by the side the sound is on (20 dB or more).
struct Sides {
    int left = 0, right = 0;  // windows
    int changes = 0;          // from one side to the other, windows on neither side passed over
    // The runs of windows on one side, as in "L37 R40 -1 L39", for the log and a failure message.
    std::string runs;
    bool thrownAbout() const;
};

// Windows on each side that show a throw held there rather than a passing blip.
constexpr int kHeldWindows = 5;

bool Sides::thrownAbout() const { return left > kHeldWindows && right > kHeldWindows && changes >= 2; }

// Over [from, to) frames; from 0.1 s to the end by default.
Sides sidesOf(const Recording& heard, std::size_t from = 0, std::size_t to = 0) {
    Sides s;
    const std::size_t window = heard.at(0.005);
    if (from == 0) from = heard.at(0.1);
    if (to == 0 || to > heard.frames()) to = heard.frames();
    int last = 0;
    char runSide = 0;
    int run = 0;
    const auto endRun = [&] {
        if (run > 0) s.runs += (s.runs.empty() ? "" : " ") + std::string(1, runSide) + std::to_string(run);
    };
    for (std::size_t i = from; window > 0 && i + window < to; i += window) {
        const double ratio = decibels(heard.rms(1, i, i + window) / heard.rms(0, i, i + window));
        const int side = ratio < -20 ? -1 : ratio > 20 ? 1 : 0;
        s.left += side < 0;
        s.right += side > 0;
        if (side != 0 && last != 0 && side != last) ++s.changes;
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
    return s;
}

TEST_P(AtEachPace, FastPanInversionAlternatesTheChannels) {
    makeFixture("noise.wav", "synth 8 pinknoise vol 0.5");
    startProgram({}, paceArguments());
    chooseFirstFile();
    click(kLeftPlay);
    // The throw comes every period + 1 loop passes, so the recording goes on until several
    // throws are heard, each side held longer than the 5 ms windows below.
    click(kLeftInversionPeriod, 3);
    xdo({"key", "ctrl+a"});
    xdo({"type", GetParam().inversionPeriod});
    click(kLeftInversion);
    ASSERT_TRUE(waitForLamp(kLeftInversionLamp, kLampOn, 2s)) << "the inversion is not on\n" << log();
    record();
    constexpr auto kThrowsWithin = 8s;
    waitForHeard([](const Recording& r) { return sidesOf(r).thrownAbout(); }, kThrowsWithin);
    const Sides heard = sidesOf(stopRecording());
    std::cerr << "sides in 5 ms windows: " << heard.runs << "\n";
    EXPECT_GT(heard.left, kHeldWindows) << heard.runs << "\n" << log();
    EXPECT_GT(heard.right, kHeldWindows) << heard.runs;
    EXPECT_GE(heard.changes, 2) << "the pan is thrown from side to side: " << heard.runs;
}

// The inversion counts passes, and the passes keep their pace whether or not the window can be
// seen: at its defaults (a throw every 2001 passes, 8000 passes a second) the pan is thrown about
// 4 times a second, shown and unmapped alike. Unpaced, an unmapped window let the loop run 45
// times faster, and the throws with it.
TEST_F(RealPlayer, FastPanInversionKeepsItsPaceWhileTheWindowIsUnmapped) {
    makeFixture("noise.wav", "synth 30 pinknoise vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    click(kLeftInversion);
    ASSERT_TRUE(waitForLamp(kLeftInversionLamp, kLampOn, 2s)) << "the inversion is not on\n" << log();
    record();
    constexpr double kStretch = 4.0;  // seconds heard each way: 16 throws at the nominal pace
    ASSERT_TRUE(waitForRecorded(kStretch + 0.2)) << log();
    const double unmappedAt = sinceRecordStart();
    xdo({"windowunmap", window_});
    ASSERT_TRUE(waitForRecorded(unmappedAt + kStretch + 0.4)) << log();
    xdo({"windowmap", window_});
    const Recording heard = stopRecording();
    // Each stretch from a little after its start, where the recording's lag has passed.
    const auto throwsPerSecond = [&](double from) {
        const Sides s = sidesOf(heard, heard.at(from + 0.2), heard.at(from + 0.2 + kStretch));
        std::cerr << "sides in 5 ms windows from " << from << " s: " << s.runs << "\n";
        return s.changes / kStretch;
    };
    const double shown = throwsPerSecond(0), unmapped = throwsPerSecond(unmappedAt);
    std::cerr << "throws a second: shown " << shown << ", unmapped " << unmapped << "\n";
    // Loose for a loaded machine below the nominal 4.0, tight above it, where a loop faster than
    // its pace would land.
    EXPECT_GE(shown, 2.0) << log();
    EXPECT_LE(shown, 4.6);
    EXPECT_GE(unmapped, 2.0);
    EXPECT_LE(unmapped, 4.6);
    EXPECT_NEAR(unmapped / shown, 1.0, 0.25) << "shown " << shown << ", unmapped " << unmapped;
}

// The sound server dies while a deck plays and comes back: the window says so once, naming the
// output and the reason, keeps working, and the deck is heard again.
TEST_F(RealPlayer, ALostSoundServerIsSaidOnceAndTheDeckIsHeardAgainWhenItReturns) {
    makeFixture("tone.wav", "synth 60 sine 440 vol 0.5");
    startProgram();
    chooseFirstFile();
    click(kLeftPlay);
    record();
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return heardFor(r, 0.3); }, 10s))
        << "the deck was not heard before its server went\n" << log();
    stopRecording();
    sound_->stopServer();
    std::vector<std::string> windows;
    waitUntil([&] { return (windows = titledWindows()).size() >= 2; }, 5s, 100ms);
    ASSERT_EQ(windows.size(), 2u) << "no message box for the lost output\n" << log();
    const std::string said = log();
    // The output the program opened on the server's stack: its own stream where a PipeWire daemon
    // answers, ALSA's default device on PulseAudio.
    const std::string output = sound_->stack() == SoundServer::Stack::PipeWire ? "PipeWire" : "ALSA default";
    EXPECT_NE(said.find("turnova: L'uscita audio \"" + output + "\" si è interrotta: "), std::string::npos) << said;

    std::string why;
    ASSERT_TRUE(sound_->startServerAgain(why)) << why;
    const bool back = waitUntil([&] { return log().find("funziona di nuovo") != std::string::npos; }, 15s, 100ms);
    ASSERT_TRUE(back) << "the output was not reopened\n" << log();
    EXPECT_EQ(titledWindows().size(), 2u) << "the loss is said once";
    // The private server's null sink takes up to 2 s to render a new stream (it sleeps as long
    // as its idle latency), so the deck is waited for that long and more.
    record();
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return heardFor(r, 1.0); }, 10s))
        << "the deck is not heard again\n" << log();
    click(kLeftStop);
    // As long as the silence checked below.
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return endsInSilence(r, 0.3); }, 5s)) << "the stop is not heard";
    Recording heard = stopRecording();
    const std::size_t onset = heard.onset();
    ASSERT_LT(onset + heard.at(1.0), heard.frames()) << "the deck is not heard again\n" << log();
    EXPECT_GT(heard.rms(0, onset + heard.at(0.1), onset + heard.at(0.9)), 0.3) << "the deck's tone, whole";
    EXPECT_LT(heard.rms(0, heard.frames() - heard.at(0.3), heard.frames()), kSilent) << "and its stop button works";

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
    // The copy starts the delay (below) behind where the deck has got to: the deck plays further
    // than that first.
    constexpr double kDelaySeconds = 25000.0 / 44100;
    record();
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return heardFor(r, kDelaySeconds + 0.2); }, 10s))
        << "the deck was not heard\n" << log();
    stopRecording();
    click(kLeftDoubleDelay, 1, 0.5);
    // Delay 1000: the copy runs 100000 bytes (25000 frames) behind. The key reaches the slider
    // before the click below reaches the button: the window takes its events in order.
    xdo({"key", "End"});
    click(kLeftDoubleVoice);
    ASSERT_TRUE(waitForLamp(kLeftDoubleLamp, kLampOn, 2s)) << "the double voice is not on\n" << log();
    record();
    EXPECT_TRUE(waitForRecorded(2.0));
    Recording heard = stopRecording();
    const std::size_t from = heard.at(0.1), to = heard.at(1.9);
    const double expectedLag = kDelaySeconds * heard.rate;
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

// The rows are found where the lists draw them: a double click on the left list's third row and
// a click on the right list's fourth play those two files, each a tone of its own. The names
// have the strokes that stand apart from a name (underscores, the dots of i) and descenders.
TEST_F(RealPlayer, ARowFurtherDownEachListPlaysItsOwnFile) {
    // One file a row, in the lists' order; 100 ms hold whole cycles of each tone.
    const std::vector<std::string> rowNames = {"a_una.wav", "b_six.wav", "c_mini.wav", "d_pagina.wav", "e_zero.wav"};
    const std::vector<int> rowHz = {300, 500, 700, 900, 1100};
    constexpr int kLeftRow = 2, kRightRow = 3;
    for (std::size_t row = 0; row < rowHz.size(); ++row)
        makeFixture(rowNames[row], "synth 10 sine " + std::to_string(rowHz[row]) + " vol 0.3");
    startProgram();
    std::vector<Row> rows;
    waitUntil([&] { return (rows = listRows(kLeftFileList)).size() == rowHz.size(); }, 2s);
    ASSERT_EQ(rows.size(), rowHz.size()) << "rows the left list shows";
    std::cerr << "file list rows about "
              << double(rows.back().top + rows.back().bottom - rows[0].top - rows[0].bottom) / 2 / double(rows.size() - 1)
              << " px apart\n";
    clickRow(kLeftFileList, kLeftRow, 2);
    click(kLeftPlay);
    clickRow(kRightFileList, kRightRow, 1);
    EXPECT_EQ(listRows(kRightFileList).size(), rowHz.size()) << "the selected row is found too";
    click(kRightPlay);
    record();

    // The two tones played leak a little into the others' frequencies (their rates are
    // converted), well under half of kToneHeard.
    const auto last100ms = [](const Recording& r, int hz) { return lastTone(r, hz, 0.1); };
    waitForHeard(
        [&](const Recording& r) {
            return std::count_if(rowHz.begin(), rowHz.end(), [&](int hz) { return last100ms(r, hz) > kToneHeard; }) >= 2;
        },
        10s);
    const Recording heard = stopRecording();
    std::ostringstream levels;
    for (int hz : rowHz) levels << " " << hz << " Hz " << last100ms(heard, hz);
    std::cerr << "heard:" << levels.str() << "\n";
    for (std::size_t row = 0; row < rowHz.size(); ++row) {
        const bool chosen = row == kLeftRow || row == kRightRow;
        if (chosen) EXPECT_GT(last100ms(heard, rowHz[row]), kToneHeard) << "row " << row << " is not heard:" << levels.str();
        else EXPECT_LT(last100ms(heard, rowHz[row]), kToneHeard / 2) << "row " << row << " is heard:" << levels.str();
    }
}

// No output at start: the window still opens and says so once, naming the output and the
// reason; a deck played meanwhile is heard from where it is once the sound server comes.
TEST_F(RealPlayer, WithoutAnOutputAtStartTheWindowOpensAndTheDeckIsHeardOnceTheOutputComes) {
    makeFixture("tone.wav", "synth 60 sine 440 vol 0.5");
    sound_->stopServer();
    std::string why;
    program_ = ChildProcess::start({TURNOVA_BINARY}, environment_, music_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    // Far longer than the program takes to find no output and open its window and the box.
    constexpr auto kWindowsWithin = 10s;
    std::vector<std::string> windows;
    waitUntil([&] { return (windows = titledWindows()).size() >= 2; }, kWindowsWithin, 100ms);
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
    // The program tries the output again every 2 s, each try taking as long as the device
    // search; this leaves room for several.
    constexpr auto kOutputBackWithin = 15s;
    const bool back =
        waitUntil([&] { return log().find("funziona di nuovo") != std::string::npos; }, kOutputBackWithin, 100ms);
    ASSERT_TRUE(back) << "the output was not opened once it came\n" << log();
    EXPECT_EQ(titledWindows().size(), 2u) << "the missing output is said once";
    // The private server's null sink takes up to 2 s to render a new stream (it sleeps as long
    // as its idle latency), so the deck is waited for that long and more.
    constexpr auto kHeardWithin = 10s;
    // The deck's first second, which is measured below, and a little more.
    constexpr auto kHeardFor = 1200ms;
    constexpr double kHeardForSeconds = std::chrono::duration<double>(kHeardFor).count();
    record();
    EXPECT_TRUE(waitForHeard([](const Recording& r) { return heardFor(r, kHeardForSeconds); }, kHeardWithin))
        << "the deck was not heard for " << kHeardFor.count() << " ms within " << kHeardWithin.count() << " s\n"
        << log();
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

