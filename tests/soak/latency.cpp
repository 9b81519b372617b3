// Mouse-to-sound latency of the real program, outside CI (scripts/latency runs it): a JACK server
// of its own on the dummy driver, the program under a private X server playing a 1 kHz tone on
// the left deck in Frequenza mode, and a recording JACK client that timestamps every frame. A
// relative motion is sent through XTest at time t; the latency is the time of the first recorded
// frame at the new pitch, less t, plus the playback latency JACK reports for its physical ports.
// The same figure is taken with the program on ALSA's default device, a private PulseAudio whose
// sink plays into the same JACK server, so that both are timed on one clock. Then through a
// private PipeWire whose graph is held at the same quantum, twice: the program's own PipeWire
// stream, and the program as a JACK client on PipeWire's JACK library (what `pw-jack` runs), both
// timed by a PipeWire recorder on the null sink's monitor, from the start of the cycle in which
// the sink took the frame in (a null sink adds no playback latency of its own).
//
//     latency [--sync] [motions] [periods...]     default 9 motions at 64, 128 and 256 frames
//
// --sync runs the JACK server in synchronous mode, where it reports one period less of playback
// latency. TURNOVA_PIPEWIRE_JACK names the folder that holds PipeWire's libjack.so.0
// (scripts/latency unpacks it from Debian's pipewire-jack); without it the pw-jack runs are
// skipped.
//
// The motions are spaced at random (kBetweenMotions, give or take kSpacingSpread): a fixed
// spacing that is a whole number of periods would land every motion at the same phase.
//
// Exit status 0 when the median at 128 frames through JACK meets the 5 ms goal and, where both
// PipeWire runs were made, the program's own stream is within 1 ms of pw-jack's at 128 frames.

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
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/control_places.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/jack_server.h"
#include "tests/support/median.h"
#include "tests/support/pipewire_recorder.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Across a control, where every click lands: on the names in a file list.
constexpr double kClickAcross = 0.3;
// How long the program's ports may take to appear in the JACK graph once it plays.
constexpr auto kPortsWithin = 5s;

// A Frequenza step is 30 Hz of the deck's rate per pixel: 300 pixels take the 44100 Hz file's
// 1 kHz tone to about 1.2 kHz, a change the fit below sees within a fraction of a millisecond.
constexpr int kMotionPixels = 300;
constexpr auto kBetweenMotions = 400ms;     // long enough for the tone to settle between two
constexpr auto kSpacingSpread = 100ms;      // either way, uniformly: no period divides it
constexpr double kFitSeconds = 0.040;       // of the old tone before the motion, to predict it
constexpr double kDeviation = 0.10;         // of the tone's amplitude: the new pitch has begun
constexpr double kSearchSeconds = 0.200;    // after the motion: no answer by then is a miss
constexpr double kGoalMs = 5.0;             // at 128 frames through JACK
constexpr int kGoalPeriod = 128;
// How much later than pw-jack's the program's own PipeWire stream may answer at kGoalPeriod, ms.
constexpr double kPipeWireGoalMs = 1.0;
// How long the private PipeWire may take to run its graph at the quantum it is given.
constexpr auto kQuantumWithin = 5s;

// How the program's sound gets to the recorder.
enum class Route {
    Jack,            // a JACK client of the private JACK server
    PulseIntoJack,   // ALSA's default device, a PulseAudio whose sink plays into that server
    PipeWire,        // its own stream on a private PipeWire
    PipeWireJack,    // a JACK client on PipeWire's JACK library, as under pw-jack
};
const char* routeName(Route r) {
    switch (r) {
        case Route::Jack: return "JACK";
        case Route::PulseIntoJack: return "desktop sound server (PulseAudio into JACK)";
        case Route::PipeWire: return "PipeWire, the program's own stream";
        case Route::PipeWireJack: return "PipeWire's JACK (pw-jack)";
    }
    return "";
}
bool onPipeWire(Route r) { return r == Route::PipeWire || r == Route::PipeWireJack; }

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
    int graphQuantum = 0;              // frames a cycle, as PipeWire's recorder saw them
};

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
    Bench(int motions, bool synchronous, std::string dir, std::string pipeWireJack)
        : motions_(motions), synchronous_(synchronous), dir_(std::move(dir)), pipeWireJack_(std::move(pipeWireJack)),
          random_(std::random_device{}()) {}
    std::optional<Run> measure(int period, Route route);

    // The next pause between two motions.
    std::chrono::microseconds spacing() {
        std::uniform_int_distribution<long> spread(-kSpacingSpread.count() * 1000, kSpacingSpread.count() * 1000);
        return std::chrono::duration_cast<std::chrono::microseconds>(kBetweenMotions) + std::chrono::microseconds(spread(random_));
    }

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

    // Starts the program, plays the tone in Frequenza mode; the driver is left open for the motions.
    std::unique_ptr<ChildProcess> startPlaying(WindowDriver& driver, std::string& why);
    // Sends the motions, each timed by `now` (microseconds) just before it is sent; their times.
    std::vector<std::uint64_t> sendMotions(const std::string& display, WindowDriver& driver, std::uint64_t (*now)());
    // Ends the program and takes its output and underrun lines into `run`.
    void endProgram(WindowDriver& driver, ChildProcess& program, Run& run);
    // The latencies of the motions sent at `sent` into `run`, from a recorder's left channel and clock.
    template <typename Recorder>
    void judge(const std::vector<std::uint64_t>& sent, const Recorder& recorder, double extraUs, Run& run);
    std::optional<Run> measureOnPipeWire(int period, Route route);

    int motions_;
    bool synchronous_;
    std::string dir_;
    std::string pipeWireJack_;
    std::mt19937 random_;
    std::vector<std::string> environment_;
    std::string windowId_;
};

std::unique_ptr<ChildProcess> Bench::startPlaying(WindowDriver& driver, std::string& why) {
    if (!driver.open()) return why = "cannot open the display", nullptr;
    auto program = ChildProcess::start({TURNOVA_BINARY}, environment_, dir_ + "/music", dir_ + "/program.log", why);
    if (!program) return nullptr;
    const std::vector<std::string> windows = driver.titledWindows(true);
    if (windows.empty()) return why = "no window appeared\n" + log(), nullptr;
    windowId_ = windows[0];
    if (!driver.caughtUp(windowId_)) return why = "the window came up but its event loop does not answer\n" + log(), nullptr;
    click(driver, places::kLeftFileList, 2, 150.0 / places::kLeftFileList.height);
    click(driver, places::kLeftPlay);
    click(driver, places::kLeftFrequency);
    return program;
}

std::vector<std::uint64_t> Bench::sendMotions(const std::string& displayName, WindowDriver& driver, std::uint64_t (*now)()) {
    std::vector<std::uint64_t> sent;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return say("cannot open " + displayName), sent;
    driver.xdo({"mousemove", std::to_string(places::kRestX), std::to_string(places::kRestY)});
    std::this_thread::sleep_for(spacing());
    // The motions are timed on one pinned core; what the bench starts keeps every core.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    for (int k = 0; k < motions_; ++k) {
        const int dx = k % 2 == 0 ? kMotionPixels : -kMotionPixels;
        sent.push_back(now());
        XTestFakeRelativeMotionEvent(display, dx, 0, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(spacing());
    }
    sched_setaffinity(0, sizeof all, &all);
    XCloseDisplay(display);
    return sent;
}

void Bench::endProgram(WindowDriver& driver, ChildProcess& program, Run& run) {
    driver.xdo({"key", "Escape"});
    program.waitFor(3000ms);
    const std::string text = log();
    std::smatch m;
    if (std::regex_search(text, m, std::regex("turnova: uscita: [^\n]*"))) run.outputLine = m[0];
    if (std::regex_search(text, m, std::regex("turnova: vuoti dell'uscita \\(underrun\\): [0-9]+"))) run.underrunLine = m[0];
}

template <typename Recorder>
void Bench::judge(const std::vector<std::uint64_t>& sent, const Recorder& recorder, double extraUs, Run& run) {
    const auto& left = recorder.left();
    const std::size_t frames = recorder.frames();
    std::size_t at = 0;
    run.misses += motions_ - static_cast<int>(sent.size());
    for (const std::uint64_t t : sent) {
        while (at < frames && recorder.timeOfFrame(at) < static_cast<double>(t)) ++at;
        const auto change = departure(left, at, recorder.rate());
        if (!change) {
            ++run.misses;
            continue;
        }
        const double heardUs = recorder.timeOfFrame(*change) + extraUs;
        run.latenciesMs.push_back((heardUs - static_cast<double>(t)) / 1000.0);
    }
}

std::optional<Run> Bench::measure(int period, Route route) {
    if (onPipeWire(route)) return measureOnPipeWire(period, route);
    const bool throughPulse = route == Route::PulseIntoJack;
    Run run;
    run.period = period;
    run.what = routeName(route);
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
    const double seconds = (motions_ + 4) * std::chrono::duration<double>(kBetweenMotions + kSpacingSpread).count() + 20;
    JackRecorder recorder(jack->name(), why, seconds);
    if (!recorder.active()) return say(why), std::nullopt;

    WindowDriver driver(x->display(), environment_);
    auto program = startPlaying(driver, why);
    if (!program) return say(why), std::nullopt;

    const std::string source = throughPulse ? "^turnova-pulse:" : "^turnova:";
    std::vector<std::string> ports;
    waitUntil([&] { return (ports = recorder.ports(source, JackPortIsOutput)).size() >= 2; }, kPortsWithin, 50ms);
    if (ports.size() < 2) return say("no output ports " + source + " in the JACK graph\n" + log()), std::nullopt;
    if (!recorder.record(ports[0], ports[1], why)) return say(why), std::nullopt;
    const std::uint32_t playback = recorder.playbackLatency("system:playback_1");
    run.playbackFrames = playback;

    const std::vector<std::uint64_t> sent = sendMotions(x->display(), driver, &JackRecorder::now);
    recorder.stop();
    run.xruns = recorder.xruns();
    endProgram(driver, *program, run);
    judge(sent, recorder, 1e6 * playback / recorder.rate(), run);
    return run;
}

std::optional<Run> Bench::measureOnPipeWire(int period, Route route) {
    Run run;
    run.period = period;
    run.what = routeName(route);
    std::string why;
    // PipeWire for this server only: the desktop route's PulseAudio comes after it.
    const char* stack = std::getenv(SoundServer::kStackVariable);
    const std::string before = stack ? stack : "";
    ::setenv(SoundServer::kStackVariable, "pipewire", 1);
    auto server = SoundServer::start(why);
    if (stack)
        ::setenv(SoundServer::kStackVariable, before.c_str(), 1);
    else
        ::unsetenv(SoundServer::kStackVariable);
    if (!server) return say(why), std::nullopt;
    auto x = XServer::start(why);
    if (!x) return say(why), std::nullopt;
    environment_ = server->environment(x->environment());
    // This process's own PipeWire client (the recorder) finds the private daemon the same way.
    for (const std::string& variable : server->variables())
        if (const std::size_t equals = variable.find('='); variable.rfind("PIPEWIRE_", 0) == 0 && equals != std::string::npos)
            ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    // The graph at the quantum asked, whatever its nodes ask for.
    std::vector<std::string> metadata = {"env"};
    for (const std::string& variable : server->variables()) metadata.push_back(variable);
    for (const char* word : {"pw-metadata", "-n", "settings", "0", "clock.force-quantum"}) metadata.push_back(word);
    metadata.push_back(std::to_string(period));
    std::string command;
    for (const std::string& word : metadata) command += "'" + word + "' ";
    if (const int status = std::system((command + ">/dev/null 2>&1").c_str()); status != 0)
        return say("pw-metadata could not set the quantum: " + command), std::nullopt;
    if (route == Route::PipeWireJack) {
        // PipeWire's libjack in place of JACK's, as pw-jack puts it.
        unsetVariable(environment_, "JACK_DEFAULT_SERVER");
        setVariable(environment_, "LD_LIBRARY_PATH=" + pipeWireJack_);
    }
    const double seconds = (motions_ + 4) * std::chrono::duration<double>(kBetweenMotions + kSpacingSpread).count() + 20;
    PipeWireRecorder recorder(server->sinkName(), server->sinkRate(), seconds, why);
    if (!recorder.active() || !recorder.waitForFrames(5000))
        return say("no recording from the sink's monitor: " + why), std::nullopt;
    if (!waitUntil([&] { return recorder.quantumFrames() == period; }, kQuantumWithin))
        return say("the graph runs at " + std::to_string(recorder.quantumFrames()) + " frames, not " + std::to_string(period)),
               std::nullopt;

    WindowDriver driver(x->display(), environment_);
    auto program = startPlaying(driver, why);
    if (!program) return say(why), std::nullopt;
    const std::vector<std::uint64_t> sent = sendMotions(x->display(), driver, &PipeWireRecorder::now);
    recorder.stop();
    run.graphQuantum = recorder.quantumFrames();
    endProgram(driver, *program, run);
    judge(sent, recorder, 0, run);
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

    const char* pipeWireJack = std::getenv("TURNOVA_PIPEWIRE_JACK");
    Bench bench(motions, synchronous, dir, pipeWireJack ? pipeWireJack : "");
    std::vector<Route> routes = {Route::Jack};
    std::string noDesktop;
    if (SoundServer::playsIntoJack(noDesktop))
        routes.push_back(Route::PulseIntoJack);
    else
        say(std::string(routeName(Route::PulseIntoJack)) + ": skipped, " + noDesktop);
    if (inPath("pipewire") && inPath("wireplumber") && inPath("pipewire-pulse") && inPath("pw-metadata")) {
        routes.push_back(Route::PipeWire);
        if (pipeWireJack && fs::exists(std::string(pipeWireJack) + "/libjack.so.0"))
            routes.push_back(Route::PipeWireJack);
        else
            say(std::string(routeName(Route::PipeWireJack)) + ": skipped, TURNOVA_PIPEWIRE_JACK names no folder with libjack.so.0");
    } else {
        say("PipeWire: skipped, pipewire, wireplumber, pipewire-pulse or pw-metadata is not installed");
    }
    std::vector<Run> runs;
    for (const int period : periods)
        for (const Route route : routes) {
            auto run = bench.measure(period, route);
            if (!run) return say("latency: FAIL (files kept in " + dir + ")"), 1;
            say("\n" + run->what + ", period " + std::to_string(period) + " frames at 48000 Hz" +
                (onPipeWire(route) ? ", the graph's quantum seen " + std::to_string(run->graphQuantum)
                                   : (synchronous ? ", synchronous" : "") + std::string(", playback latency ") +
                                         std::to_string(run->playbackFrames) + " frames"));
            say("  " + run->outputLine);
            say("  mouse to sound: " + figures(run->latenciesMs) + ", " + std::to_string(run->misses) + " of " +
                std::to_string(motions) + " motions unheard");
            say("  " + (onPipeWire(route) ? std::string() : "JACK xruns " + std::to_string(run->xruns) + "; ") + run->underrunLine);
            runs.push_back(*run);
        }

    say("\nmedians, mouse to sound (ms); JACK's include its playback latency, PipeWire's are at the null sink");
    std::string header = "  period    ";
    for (const Route route : routes) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "%12s", route == Route::Jack ? "JACK" : route == Route::PulseIntoJack ? "desktop"
                                                  : route == Route::PipeWire ? "PipeWire" : "pw-jack");
        header += cell;
    }
    if (routes.size() > 1) header += "   desktop/JACK   PipeWire - pw-jack";
    say(header);
    bool met = false;
    std::optional<double> pipeWireLag;
    for (std::size_t i = 0; i + routes.size() <= runs.size(); i += routes.size()) {
        char row[256];
        int n = std::snprintf(row, sizeof row, "  %4d      ", runs[i].period);
        std::optional<double> jack, desktop, own, pwJack;
        for (std::size_t r = 0; r < routes.size(); ++r) {
            const double m = median(runs[i + r].latenciesMs);
            n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "%12.2f", m);
            (routes[r] == Route::Jack ? jack : routes[r] == Route::PulseIntoJack ? desktop : routes[r] == Route::PipeWire ? own : pwJack) = m;
        }
        if (desktop) n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "   %12.2f", *desktop / *jack);
        if (own && pwJack) n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "   %12.2f", *own - *pwJack);
        say(row);
        if (runs[i].period == kGoalPeriod) {
            met = *jack <= kGoalMs;
            if (own && pwJack) pipeWireLag = *own - *pwJack;
        }
    }
    say(std::string("goal: at most 5 ms at 128 frames through JACK: ") + (met ? "met" : "NOT MET"));
    bool pipeWireMet = true;
    if (pipeWireLag) {
        pipeWireMet = *pipeWireLag <= kPipeWireGoalMs;
        say(std::string("goal: the program's own PipeWire stream within 1 ms of pw-jack at 128 frames: ") +
            (pipeWireMet ? "met" : "NOT MET"));
    } else {
        say("goal: the program's own PipeWire stream within 1 ms of pw-jack at 128 frames: not measured");
    }
    fs::remove_all(dir);
    return met && pipeWireMet ? 0 : 1;
}
