#pragma once

// The real program under a private X server and a private sound server, for end-to-end tests:
// a folder of fixtures made with sox, the program started in it, its controls clicked with
// xdotool at their places, the sound card's output recorded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/control_places.h"
#include "tests/e2e/display_probe.h"
#include "tests/e2e/recording.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_server.h"

namespace turnova::test {

// A lamp's colour (0xRRGGBB) while its mode or effect is on.
constexpr unsigned long kLampOn = 0x00FF00;

// The set that the bad-file and live-set tests play: the right deck a steady tone from
// kRightFile, the left deck the file under test, the first row of its browser.
constexpr double kRightHz = 1000;  // 10 whole cycles in a 10 ms window
constexpr double kLeftHz = 440;    // every playable left file's tone
// Sorts after every left file's name, so the right deck's tone is the lists' second row.
constexpr const char* kRightFile = "zz_tone.wav";
// Both tones are made at 0.4 of full scale, so that their sum stays below this: a louder sample
// in a recording is a click or a blast made by the program.
constexpr double kLoudestFair = 0.95;

void pause(std::chrono::milliseconds d);

// Amplitude of the `hz` component of the mono mix over [from, to) frames.
double toneAmplitude(const Recording& r, std::size_t from, std::size_t to, double hz);
// The same over the last `seconds` of the recording; 0 while it is shorter.
double lastTone(const Recording& r, double hz, double seconds);
// The first frame, from `from` on, of a 10 ms window in which the `hz` tone is heard
// (kToneHeard); frames() when there is none.
std::size_t toneOnset(const Recording& r, double hz, std::size_t from = 0);
// Of full scale: a deck's tone is heard above this (every fixture's tone is made at 0.3 or 0.4).
constexpr double kToneHeard = 0.05;

// A 16-bit stereo 44100 Hz wave file `path` whose sample data is `dataBytes` long: silence up to
// `toneFrom` bytes (a hole: no disk is used), then a kLeftHz tone to the end, written for real.
bool writeSparseWave(const std::string& path, std::int64_t dataBytes, std::int64_t toneFrom);
// A stereo 44100 Hz wave file of `bitsPerSample`-bit samples, `dataBytes` of silence, all of it a
// hole. Below 4 GiB, as RIFF's sizes are.
// Both read the file through once after writing it: the program finds it in the page cache.
bool writeSilentWave(const std::string& path, std::int64_t dataBytes, int bitsPerSample);

// MemAvailable from /proc/meminfo, in kilobytes; 0 when it cannot be read.
long availableMemoryKb();

// From `from` to `to`, seconds since RealProgram::record(); empty by default.
struct Span {
    double from = 0;
    double to = 0;
};

// The right deck's tone as a recording holds it, from its play to its end.
struct RightTone {
    bool measured = false;   // false when the tone was not found (a failure is recorded then)
    double lag = 0;          // seconds of the recording less seconds of sinceRecordStart()
    std::size_t onset = 0;   // frames: where it begins and where it has ended
    std::size_t end = 0;
    double median = 0;       // amplitude over 10 ms windows
    double worst = 0;        // the quietest 10 ms window, over median
};

// Owned by one test; every member that can fail records a gtest failure.
class RealProgram {
public:
    // Starts both servers (the X server's screen `screenWidth` x `screenHeight` pixels) and makes
    // a fresh folder (its name starts with `tag`) with a "music" folder inside, where the program
    // starts.
    void setUpServers(const std::string& tag, int screenWidth = 1024, int screenHeight = 768);
    // Ends the program and keeps the folder for a look when the test failed.
    void tearDownServers(bool failed);

    // A fixture made with sox in the music folder: `soxArgs` after the output name, format 16-bit
    // stereo 44100 Hz unless `format` says otherwise. Its path.
    std::string makeFixture(const std::string& name, const std::string& soxArgs,
                            const std::string& format = "-r 44100 -c 2 -b 16");

    // Starts the program (after `prefix` on its command line, and with `arguments` of its own)
    // in the music folder, with both servers' variables, and waits for its window.
    void startProgram(const std::vector<std::string>& prefix = {}, const std::vector<std::string>& arguments = {});

    // Visible windows titled like the program's own (its window and any message box).
    std::vector<std::string> titledWindows(bool wait = false);
    void xdo(const std::vector<std::string>& args);
    // Moves the pointer to a point inside a control (fractions of its size), clicks, and waits
    // until the program has taken the click; the click's time since record() is kept in
    // clickedAt_.
    void click(const Place& p, int clicks = 1, double fx = 0.5, double fy = 0.5);
    // A file list's row (from 0), clicked where the list shows it: its rows' pitch follows the
    // window's font, so it is read off the list's pixels (the ink of each name) rather than
    // assumed. A failure when the list shows fewer rows.
    void clickRow(const Place& list, int row, int clicks);
    // The rows a file list shows, top to bottom: the first and last pixel row of each name's
    // strokes (or of a selected row's band), in pixels from the window's top; each lies inside
    // its row.
    struct Row {
        int top, bottom;
    };
    std::vector<Row> listRows(const Place& list);
    // Clicks at (x, y) pixels in the window, as click() does.
    void clickAt(int x, int y, int clicks);
    // Whether the program has taken every event sent to it so far (it answered a ping within
    // kCatchUpWithin).
    bool caughtUp();
    // Waits up to `deadline` for a lamp to show `colour`; whether it did.
    bool waitForLamp(const Place& lamp, unsigned long colour, std::chrono::milliseconds deadline);
    // The pixels of a control, as the window shows it now; empty when they cannot be read.
    DisplayProbe::Image controlImage(const Place& p);

    // Gives the focus to another program's window, with the pointer inside it.
    void focusAnotherWindow();

    // Makes kRightFile, a tone long enough for any one test, in the music folder.
    void makeRightTone();
    // Starts the recording and the right deck's tone, then chooses the left deck's file (the left
    // list's first row). The right play's time is kept in rightPlayAt_.
    void playRightToneAndChooseLeft();
    // Titled windows other than the main one.
    std::vector<std::string> messageBoxes();
    // Waits up to 2 s for a message box; returns what the log says it showed (empty when none
    // came up) and dismisses it with Return. The time it was first seen, in seconds since
    // record(), is kept in boxShownAt_.
    std::string takeMessageBox(std::size_t logBefore);
    // Finds the right deck's tone in `heard` and checks that it had no gap up to its end, which
    // must fall near `endAt` (seconds since record(): the stop, or the program's end), and that
    // no sample of the recording reaches past kLoudestFair. Over `load`, while a file of
    // gigabytes is read in, short cuts are judged apart.
    RightTone measureRightTone(const Recording& heard, double endAt, Span load = Span{});

    // The end's fade reached the listener before the stream closed: the last millisecond of sound
    // is well below the sound 10 to 30 ms before it, ahead of the fade. A gtest failure otherwise.
    static void expectEndHeardWhole(const Recording& heard);

    void record();
    Recording stopRecording();
    // What has been recorded since record(), while the recording goes on.
    Recording heardSoFar();
    // Reads the recording as it grows until `condition` holds for it or `deadline` passes;
    // whether it held.
    bool waitForHeard(const std::function<bool(const Recording&)>& condition, std::chrono::milliseconds deadline);
    // Waits until the recording holds `seconds` (as sinceRecordStart() counts them) of sound.
    bool waitForRecorded(double seconds);
    // Seconds since record(): where in the recording an action falls.
    double sinceRecordStart() const;
    std::string log() const;
    // The program's log holds no AddressSanitizer, UndefinedBehaviorSanitizer or LeakSanitizer
    // report; a gtest failure with the log otherwise.
    void expectNoSanitizerReport() const;

protected:
    // Keeps a click's time in clickedAt_, and records a failure when it was not sent or not taken.
    void takeClick(const WindowDriver::Click& c);

    std::unique_ptr<XServer> x_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<ChildProcess> program_;
    std::unique_ptr<ChildProcess> other_;  // the window focusAnotherWindow() made
    // xdotool, the pings after each click, and the test's own connection to the X server
    std::unique_ptr<WindowDriver> driver_;
    std::vector<std::string> environment_;
    std::string dir_;
    std::string music_;
    std::string window_;
    std::chrono::steady_clock::time_point recordStart_;
    double clickedAt_ = 0;  // seconds since record(), at the last click
    double rightPlayAt_ = 0;  // the same, at the right deck's play
    double boxShownAt_ = 0;   // the same, when takeMessageBox() first saw a box
};

}  // namespace turnova::test
