#include "tests/vm/guest_program.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "tests/support/median.h"
#include "tests/support/temporary_directory.h"

namespace turnova::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The loopback card's capture side, through a plug for its sample format only: card Loopback,
// device 1, what its device 0 plays. Its rate is the playback side's, so that nothing converts it.
constexpr const char* kCaptureDevice = "plughw:Loopback,1,0";
constexpr const char* kCaptureChannels = "2";
// Where the kernel tells the playback side's parameters, "closed" while nothing plays there.
constexpr const char* kPlaybackParameters = "/proc/asound/Loopback/pcm0p/sub0/hw_params";

constexpr double kWindowSeconds = 0.05;
// Below this many whole cycles in a stretch, it holds no tone to measure: a 1000 Hz tone has 50 in
// a 50 ms window.
constexpr std::size_t kFewestPeriods = 10;
// Root mean square of full scale: a window holds the tone above this (it is made at 0.5, whose
// root mean square is 0.35).
constexpr double kHeardRms = 0.05;
// Hz: the tone has risen once a 50 ms window's is this far above it, far more than the median of
// a window's cycles is off by, and less than 8 units of Frequenza's motion give.
constexpr double kRisenBy = 5;
// How long the tone is recorded steady before a motion; and after a motion, how long is let pass
// (the control loop's pass, the mixer's glide, the output's buffers) before the new tone is
// measured over the span that follows.
constexpr double kSteadySeconds = 0.5;
constexpr double kSettleSeconds = 0.5;
constexpr double kMeasuredSeconds = 1.0;

// Each look at the recording reads it whole, some MB by the end of a case: not too often, for
// the emulated guest has the program to run meanwhile.
constexpr auto kRecordingLooks = 100ms;

// Pixels: the window's controls reach this far to the right (the design's window geometry).
constexpr int kControlsReach = 815;

// A lamp that a taken click turns on shows it at the window's next paint.
constexpr auto kLampWithin = 5s;
constexpr int kFrequencyClicks = 4;

// The folder on the host's share where the results go (tests/vm/scenario sets it).
std::string resultsFolder() {
    const char* out = std::getenv("TURNOVA_VM_OUT");
    return out ? out : "";
}

// Runs `each` on every 50 ms window of [from, to) that holds the tone.
template <typename Each>
void forHeardWindows(const Recording& r, std::size_t from, std::size_t to, Each each) {
    const std::size_t window = r.at(kWindowSeconds);
    to = std::min(to, r.frames());
    for (std::size_t at = from; window > 0 && at + window <= to; at += window)
        if (r.rms(0, at, at + window) > kHeardRms) each(at, at + window);
}

}  // namespace

double heardFrequency(const Recording& r, std::size_t from, std::size_t to) {
    to = std::min(to, r.frames());
    std::vector<double> periods;
    double last = -1;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        if (!(r.left[i - 1] < 0 && r.left[i] >= 0)) continue;
        const double crossing = double(i - 1) + r.left[i - 1] / double(r.left[i - 1] - r.left[i]);
        if (last >= 0) periods.push_back(crossing - last);
        last = crossing;
    }
    if (periods.size() < kFewestPeriods) return 0;
    return r.rate / median(std::move(periods));
}

double heardLevel(const Recording& r, std::size_t from, std::size_t to) {
    std::vector<double> each;
    forHeardWindows(r, from, to, [&](std::size_t a, std::size_t b) {
        float peak = 0;
        for (std::size_t i = a; i < b; ++i) peak = std::max(peak, std::abs(r.left[i]));
        each.push_back(peak);
    });
    return median(each);
}

void GuestProgram::setUpGuest(const std::string& tag) {
    tag_ = tag;
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "DISPLAY names no X server";
    std::string why;
    dir_ = makeTemporaryDirectory("vm-" + tag, why, "/tmp");
    ASSERT_FALSE(dir_.empty()) << why;
    music_ = dir_ + "/music";
    fs::create_directory(music_);
    // The program runs as another user: it reads the folder and the fixtures in it.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_, readable);
    fs::permissions(music_, readable);
    environment_ = {std::string("DISPLAY=") + display, "PATH=/usr/bin:/bin"};
    driver_ = std::make_unique<WindowDriver>(display, environment_);
    ASSERT_TRUE(driver_->open()) << "cannot open X display " << display;
    // Long enough for every case: the deck plays it from its start to the test's end.
    makeFixture(kToneFile, "synth 45 sine " + std::to_string(int(kToneHz)) + " vol " + std::to_string(kToneAmplitude));
}

void GuestProgram::tearDownGuest(bool failed) {
    if (program_) program_->kill();
    if (capture_) capture_->kill();
    const std::string out = resultsFolder();
    if (!out.empty() && !dir_.empty()) {
        std::error_code ignored;
        fs::copy_file(dir_ + "/program.log", out + "/" + tag_ + ".log", fs::copy_options::overwrite_existing, ignored);
        if (failed)
            fs::copy_file(dir_ + "/heard.wav", out + "/" + tag_ + ".wav", fs::copy_options::overwrite_existing, ignored);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
}

void GuestProgram::startAs(const std::string& user, const std::vector<std::string>& more) {
    constexpr int kAudioGroupRtprio = 95;
    const passwd* account = ::getpwnam(user.c_str());
    ASSERT_NE(account, nullptr) << "the guest has no user " << user;
    const std::string home = account->pw_dir;
    // Qt wants a runtime folder of the user's own.
    const std::string runtime = "/tmp/runtime-" + user;
    fs::create_directories(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), account->pw_uid, account->pw_gid), 0) << runtime;
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> environment = environment_;
    environment.insert(environment.end(),
                       {"HOME=" + home, "USER=" + user, "LOGNAME=" + user, "XDG_RUNTIME_DIR=" + runtime,
                        "LANG=C.UTF-8", "QT_QPA_PLATFORM=xcb",
                        // A Wayland session's X server sees no motion outside its own clients, so
                        // the program reads the devices there: this is how it tells.
                        "WAYLAND_DISPLAY=wayland-turnova-vm"});
    environment.insert(environment.end(), more.begin(), more.end());
    std::string why;
    // As Debian's limits for the audio group give it (jackd2's /etc/security/limits.d/audio.conf):
    // the audio thread may run at real-time priority. prlimit and setpriv exec the program: its
    // process is the program's, its status the program's.
    program_ = ChildProcess::start({"prlimit", "--rtprio=" + std::to_string(kAudioGroupRtprio), "--", "setpriv",
                                    "--reuid=" + user, "--regid=" + user, "--init-groups", "--", "/usr/bin/turnova"},
                                   environment, music_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    // The fallback to window-only input may open a message box beside the window, with the same
    // title: the window is the one wide enough for the controls.
    const auto mainWindow = [&] {
        for (const std::string& id : titledWindows()) {
            int status = 0;
            const std::string shape =
                captureOutput({"xdotool", "getwindowgeometry", "--shell", id}, environment_, status);
            const std::size_t at = shape.find("WIDTH=");
            if (status == 0 && at != std::string::npos && std::atoi(shape.c_str() + at + 6) >= kControlsReach)
                return id;
        }
        return std::string();
    };
    const bool shown =
        waitUntil([&] { return !(window_ = mainWindow()).empty() || !program_->running(); }, kWindowWithin, 100ms);
    ASSERT_TRUE(shown && !window_.empty()) << "no window of the program\n" << log();
    ASSERT_TRUE(caughtUp()) << "the window came up but its event loop does not answer\n" << log();
    // The window shows first; the output and the input devices are opened after its first frame,
    // and the input's line is the start's last.
    ASSERT_TRUE(waitUntil([&] { return !inputLine().empty() || !program_->running(); }, kDeviceWithin, 100ms) &&
                !inputLine().empty())
        << "the program never said where its input comes from\n" << log();
}

std::string GuestProgram::inputLine() const {
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kInputLine, 0) == 0) return line;
    return {};
}

void GuestProgram::playToneInFrequencyMode() {
    clickRow(places::kLeftFileList, 0, 2);
    const std::size_t from = captured().frames();
    click(places::kLeftPlay);
    ASSERT_TRUE(waitUntil([&] { const Recording r = captured(); return heardFrequency(r, from, r.frames()) > 0; },
                          kHeardWithin, kRecordingLooks))
        << "the deck's play is not heard\n" << log();
    // The window ignores clicks while a file loads for more than a quarter of a second, and under
    // emulation even this one may: a click that did not turn the lamp on is given again.
    bool on = false;
    for (int tries = 0; !on && tries < kFrequencyClicks; ++tries) {
        click(places::kLeftFrequency);
        on = waitForLamp(places::kLeftFrequencyLamp, kLampOn, kLampWithin);
    }
    ASSERT_TRUE(on) << "Frequenza is not on after " << kFrequencyClicks << " clicks\n" << log();
}

void GuestProgram::resetLeftDeck() { click(places::kLeftReset); }

bool GuestProgram::holds(const std::string& node) const {
    if (!program_) return false;
    const std::string fds = "/proc/" + std::to_string(program_->pid()) + "/fd";
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(fds, error)) {
        std::error_code unreadable;
        if (fs::read_symlink(fd.path(), unreadable) == node) return true;
    }
    return false;
}

bool GuestProgram::waitUntilHolds(const std::string& node) {
    return waitUntil([&] { return holds(node); }, kDeviceWithin, 50ms);
}

bool GuestProgram::waitUntilLetGo(const std::string& node) {
    // A node removed while open still shows, marked deleted, until it is closed.
    const std::string gone = node + " (deleted)";
    return waitUntil([&] { return !holds(node) && !holds(gone); }, kDeviceWithin, 50ms);
}

void GuestProgram::startCapture() {
    // The playback side's rate: ALSA's default device, a plug, passes the program's own to it.
    std::string rate;
    const bool open = waitUntil(
        [&] {
            std::ifstream in(kPlaybackParameters);
            for (std::string key; in >> key;)
                if (key == "rate:") return static_cast<bool>(in >> rate);
            return false;
        },
        kHeardWithin, 50ms);
    ASSERT_TRUE(open) << "the program has not opened the loopback card's playback side\n" << log();
    std::string why;
    capture_ = ChildProcess::start({"arecord", "-q", "-D", kCaptureDevice, "-f", "FLOAT_LE", "-c", kCaptureChannels,
                                    "-r", rate, "-t", "wav", dir_ + "/heard.wav"},
                                   environment_, dir_, dir_ + "/arecord.log", why);
    ASSERT_TRUE(capture_) << why;
    recordStart_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return captured().rate > 0 || !capture_->running(); }, kHeardWithin, 50ms) &&
                capture_->running())
        << "arecord did not start recording from " << kCaptureDevice << " at " << rate << " Hz";
}

Recording GuestProgram::captured() const {
    std::string why;
    return Recording::readSoFar(dir_ + "/heard.wav", why);
}

bool GuestProgram::waitForFrames(std::size_t frames) {
    return waitUntil([&] { return captured().frames() >= frames; }, kHeardWithin, kRecordingLooks);
}

GuestProgram::Heard GuestProgram::heardAcross(const std::function<void()>& move) {
    Heard heard;
    Recording r = captured();
    const auto seconds = [&](double s) { return static_cast<std::size_t>(s * r.rate); };
    const std::size_t steadyFrom = r.frames();
    EXPECT_TRUE(waitForFrames(steadyFrom + seconds(kSteadySeconds))) << "the recording does not grow";
    r = captured();
    heard.before = heardFrequency(r, steadyFrom, r.frames());
    const std::size_t movedAt = r.frames();
    move();
    const std::size_t window = seconds(kWindowSeconds);
    std::size_t next = movedAt, risen = 0;
    waitUntil(
        [&] {
            r = captured();
            for (; risen == 0 && next + window <= r.frames(); next += window / 5)
                if (heardFrequency(r, next, next + window) > heard.before + kRisenBy) risen = next;
            return risen > 0 && r.frames() >= risen + seconds(kSettleSeconds + kMeasuredSeconds);
        },
        kHeardWithin, kRecordingLooks);
    heard.rose = risen > 0;
    // Without a rise, what the recording ends with.
    const std::size_t from = heard.rose ? risen + seconds(kSettleSeconds)
                                        : r.frames() - std::min(r.frames(), seconds(kMeasuredSeconds));
    heard.after = heardFrequency(r, from, from + seconds(kMeasuredSeconds));
    heard.levelAfter = heardLevel(r, from, from + seconds(kMeasuredSeconds));
    std::cerr << "heard " << heard.before << " Hz before the motion, " << heard.after << " Hz after at "
              << heard.levelAfter << " of full scale" << (heard.rose ? "" : " (no rise heard)") << "\n";
    return heard;
}

}  // namespace turnova::test
