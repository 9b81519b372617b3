// Mouse-to-sound latency of the real program, outside CI (scripts/latency runs it): a JACK server
// of its own on the dummy driver, the program under a private X server playing a 1 kHz tone on
// the left deck in Frequenza mode, and a recording JACK client that timestamps every frame. A
// relative motion is sent through XTest at time t; the latency is the time of the first recorded
// frame at the new pitch, less t, plus the playback latency JACK reports for its physical ports.
// The same figure is taken with the program on ALSA's default device, a private PulseAudio whose
// sink plays into the same JACK server, so that both are timed on one clock.
//
//     latency [--sync] [motions] [periods...]     default 9 motions at 64, 128 and 256 frames
//
// --sync runs the JACK server in synchronous mode, where it reports one period less of playback
// latency.
//
// Exit status 0 when the median at 128 frames through JACK meets the 5 ms goal.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <jack/jack.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The left deck's file list, play button and Frequenza button.
constexpr Place kFiles{3120, 120, 2655, 2430};
constexpr Place kPlay{3120, 3000, 1335, 255};
constexpr Place kFrequency{2280, 4080, 1095, 255};
// Between the decks, where nothing reacts to the pointer (x 6100, y 4500 twips).
constexpr int kRestX = 406, kRestY = 300;  // pixels
// Across a control, where every click lands: on the names in a file list.
constexpr double kClickAcross = 0.3;
// How long the program's ports may take to appear in the JACK graph once it plays.
constexpr auto kPortsWithin = 5s;

// A Frequenza step is 30 Hz of the deck's rate per pixel: 300 pixels take the 44100 Hz file's
// 1 kHz tone to about 1.2 kHz, a change the fit below sees within a fraction of a millisecond.
constexpr int kMotionPixels = 300;
constexpr auto kBetweenMotions = 400ms;     // long enough for the tone to settle between two
constexpr double kFitSeconds = 0.040;       // of the old tone before the motion, to predict it
constexpr double kDeviation = 0.10;         // of the tone's amplitude: the new pitch has begun
constexpr double kSearchSeconds = 0.200;    // after the motion: no answer by then is a miss
constexpr double kGoalMs = 5.0;             // at 128 frames through JACK
constexpr int kGoalPeriod = 128;

void say(const std::string& line) { std::cout << line << std::endl; }

struct Run {
    std::string what;
    int period = 0;
    std::vector<double> latenciesMs;
    int misses = 0;
    std::uint64_t xruns = 0;
    std::string outputLine;
    std::string underrunLine;
    std::uint32_t playbackFrames = 0;  // JACK's playback latency of its physical ports
};

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The tone's frequency over `frames` samples ending at `end`, from the slope of its rising zero
// crossings (interpolated between samples).
double frequencyBefore(const std::vector<float>& x, std::size_t end, std::size_t frames, int rate) {
    std::vector<double> crossings;
    for (std::size_t i = end - frames + 1; i < end; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 3) return 0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        const double kx = static_cast<double>(k);
        n += 1, sx += kx, sy += crossings[k], sxx += kx * kx, sxy += kx * crossings[k];
    }
    const double period = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // frames per cycle
    return rate / period;
}

// The first frame at or after `from` that leaves the old tone, predicted from the `fit` frames
// before `from` by least squares at its measured frequency; nullopt if none within `search`.
std::optional<std::size_t> departure(const std::vector<float>& x, std::size_t from, int rate) {
    const auto fit = static_cast<std::size_t>(kFitSeconds * rate);
    const auto search = static_cast<std::size_t>(kSearchSeconds * rate);
    if (from < fit + 1 || from + search > x.size()) return std::nullopt;
    const double f = frequencyBefore(x, from, fit, rate);
    if (f <= 0) return std::nullopt;
    const double w = 2 * M_PI * f / rate;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = from - fit; i < from; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double d = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / d, b = (xc * ss - xs * sc) / d;
    const double amplitude = std::hypot(a, b);
    for (std::size_t i = from; i < from + search; ++i) {
        const double predicted = a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i));
        if (std::fabs(x[i] - predicted) > kDeviation * amplitude) return i;
    }
    return std::nullopt;
}

class Bench {
public:
    Bench(int motions, bool synchronous, std::string dir) : motions_(motions), synchronous_(synchronous), dir_(std::move(dir)) {}
    std::optional<Run> measure(int period, bool throughPulse);

private:
    // Clicks `clicks` times at kClickAcross and `fy` of the control, and waits for the program
    // to take the clicks; whether it did (a line says so when not).
    bool click(WindowDriver& driver, const Place& p, int clicks = 1, double fy = 0.5) {
        const WindowDriver::Click c = driver.click(windowId_, p, clicks, kClickAcross, fy);
        if (c.outcome != WindowDriver::Outcome::Taken) say(c.failure());
        return c.outcome == WindowDriver::Outcome::Taken;
    }
    std::string log() const {
        std::ifstream in(dir_ + "/program.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    int motions_;
    bool synchronous_;
    std::string dir_;
    std::vector<std::string> environment_;
    std::string windowId_;
};

std::optional<Run> Bench::measure(int period, bool throughPulse) {
    Run run;
    run.period = period;
    run.what = throughPulse ? "desktop sound server (PulseAudio into JACK)" : "JACK";
    std::string why;
    auto jack = JackServer::start(period, why, synchronous_);
    if (!jack) return say("no JACK server: " + why), std::nullopt;
    auto x = XServer::start(why);
    if (!x) return say(why), std::nullopt;
    std::unique_ptr<SoundServer> pulse;
    environment_ = jack->environment(x->environment());
    if (throughPulse) {
        pulse = SoundServer::start(why, jack->name());
        if (!pulse) return say(why), std::nullopt;
        environment_ = pulse->environment(x->environment());  // and no JACK for the program
    }
    JackRecorder recorder(jack->name(), why, (motions_ + 4) * std::chrono::duration<double>(kBetweenMotions).count() + 20);
    if (!recorder.active()) return say(why), std::nullopt;

    WindowDriver driver(x->display(), environment_);
    if (!driver.open()) return say("cannot open " + x->display()), std::nullopt;
    auto program = ChildProcess::start({TURNOVA_BINARY}, environment_, dir_ + "/music", dir_ + "/program.log", why);
    if (!program) return say(why), std::nullopt;
    const std::vector<std::string> windows = driver.titledWindows(true);
    if (windows.empty()) return say("no window appeared\n" + log()), std::nullopt;
    windowId_ = windows[0];
    if (!driver.caughtUp(windowId_))
        return say("the window came up but its event loop does not answer\n" + log()), std::nullopt;
    click(driver, kFiles, 2, 150.0 / kFiles.height);
    click(driver, kPlay);
    click(driver, kFrequency);

    const std::string source = throughPulse ? "^turnova-pulse:" : "^turnova:";
    std::vector<std::string> ports;
    waitUntil([&] { return (ports = recorder.ports(source, JackPortIsOutput)).size() >= 2; }, kPortsWithin, 50ms);
    if (ports.size() < 2) return say("no output ports " + source + " in the JACK graph\n" + log()), std::nullopt;
    if (!recorder.record(ports[0], ports[1], why)) return say(why), std::nullopt;
    const std::uint32_t playback = recorder.playbackLatency("system:playback_1");
    run.playbackFrames = playback;

    Display* display = XOpenDisplay(x->display().c_str());
    if (!display) return say("cannot open " + x->display()), std::nullopt;
    driver.xdo({"mousemove", std::to_string(kRestX), std::to_string(kRestY)});
    std::this_thread::sleep_for(kBetweenMotions);
    // The motions are timed on one pinned core; what the bench starts keeps every core.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::vector<std::uint64_t> sent;
    for (int k = 0; k < motions_; ++k) {
        const int dx = k % 2 == 0 ? kMotionPixels : -kMotionPixels;
        sent.push_back(JackRecorder::now());
        XTestFakeRelativeMotionEvent(display, dx, 0, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(kBetweenMotions);
    }
    sched_setaffinity(0, sizeof all, &all);
    XCloseDisplay(display);
    recorder.stop();
    run.xruns = recorder.xruns();
    driver.xdo({"key", "Escape"});
    program->waitFor(3000ms);
    const std::string text = log();
    std::smatch m;
    if (std::regex_search(text, m, std::regex("turnova: output: [^\n]*"))) run.outputLine = m[0];
    if (std::regex_search(text, m, std::regex("turnova: output underruns: [0-9]+"))) run.underrunLine = m[0];

    const auto& left = recorder.left();
    const std::size_t frames = recorder.frames();
    std::size_t at = 0;
    for (const std::uint64_t t : sent) {
        while (at < frames && recorder.timeOfFrame(at) < static_cast<double>(t)) ++at;
        const auto change = departure(left, at, recorder.rate());
        if (!change) {
            ++run.misses;
            continue;
        }
        const double heardUs = recorder.timeOfFrame(*change) + 1e6 * playback / recorder.rate();
        run.latenciesMs.push_back((heardUs - static_cast<double>(t)) / 1000.0);
    }
    return run;
}

std::string figures(const std::vector<double>& v) {
    if (v.empty()) return "none";
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "min " << *std::min_element(v.begin(), v.end()) << ", median " << median(v) << ", max "
      << *std::max_element(v.begin(), v.end()) << " ms (";
    for (std::size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
    s << ")";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool synchronous = argc > 1 && std::string(argv[1]) == "--sync";
    if (synchronous) ++first;
    const int motions = argc > first ? std::atoi(argv[first]) : 9;
    std::vector<int> periods;
    for (int i = first + 1; i < argc; ++i) periods.push_back(std::atoi(argv[i]));
    if (periods.empty()) periods = {64, 128, 256};
    if (motions < 5) {
        std::cerr << "usage: latency [--sync] [motions (5 or more)] [periods...]\n";
        return 2;
    }
    char pattern[] = "/tmp/turnova-latency-XXXXXX";
    if (!mkdtemp(pattern)) return say("cannot make a directory in /tmp"), 2;
    const std::string dir = pattern;
    fs::create_directory(dir + "/music");
    const std::string fixture = "sox -n -r 44100 -c 2 -b 16 '" + dir + "/music/tone.wav' synth 120 sine 1000 vol 0.5 2>&1";
    if (std::system(fixture.c_str()) != 0) return say("cannot make the fixture: " + fixture), 2;

    Bench bench(motions, synchronous, dir);
    std::string noDesktop;
    const bool desktop = SoundServer::playsIntoJack(noDesktop);
    if (!desktop) say("desktop sound server (PulseAudio into JACK): skipped, " + noDesktop);
    std::vector<Run> runs;
    for (const int period : periods)
        for (const bool pulse : {false, true}) {
            if (pulse && !desktop) continue;
            auto run = bench.measure(period, pulse);
            if (!run) return say("latency: FAIL (files kept in " + dir + ")"), 1;
            say("\n" + run->what + ", JACK period " + std::to_string(period) + " frames at 48000 Hz" +
                (synchronous ? ", synchronous" : "") + ", playback latency " + std::to_string(run->playbackFrames) + " frames");
            say("  " + run->outputLine);
            say("  mouse to sound: " + figures(run->latenciesMs) + ", " + std::to_string(run->misses) + " of " +
                std::to_string(motions) + " motions unheard");
            say("  JACK xruns " + std::to_string(run->xruns) + "; " + run->underrunLine);
            runs.push_back(*run);
        }

    say("\nmedians, mouse to sound (ms)      JACK   desktop server   ratio");
    bool met = false;
    const std::size_t perPeriod = desktop ? 2 : 1;
    for (std::size_t i = 0; i + perPeriod <= runs.size(); i += perPeriod) {
        const double jack = median(runs[i].latenciesMs);
        char row[160];
        if (desktop) {
            const double pulse = median(runs[i + 1].latenciesMs);
            std::snprintf(row, sizeof row, "  %4d frames                     %6.1f   %14.1f   %5.2f", runs[i].period, jack,
                          pulse, jack / pulse);
        } else {
            std::snprintf(row, sizeof row, "  %4d frames                     %6.1f          skipped", runs[i].period, jack);
        }
        say(row);
        if (runs[i].period == kGoalPeriod) met = jack <= kGoalMs;
    }
    say(std::string("goal: at most 5 ms at 128 frames through JACK: ") + (met ? "met" : "NOT MET"));
    fs::remove_all(dir);
    return met ? 0 : 1;
}
