// A long run of the real program under load, outside CI (scripts/soak runs it): both decks play
// long files, nested, with forced position, volume sweep, fast pan inversion, the double voice
// and Frequency mode on, while the pointer keeps moving. It reports the output underruns the
// program counted, its resident memory over time, its loop pass rate, whether the output still
// sounds at the end, and whether Escape still ends it.
//
//     soak [minutes] [--jack FRAMES] [--stress] [--record]
//
// Minutes default to 10; the exit status is 0 when every figure meets its target. The output is
// ALSA's default device on a private PulseAudio, or with --jack a private JACK server on its dummy
// driver at FRAMES a period, whose xruns are counted too; --stress keeps every core busy
// (stress-ng, one CPU worker per core) meanwhile; --record has the program record the set
// (--record FILE), and the file is read back at the end: it must hold the whole run, with no
// frame dropped.

#include <jack/jack.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/control_places.h"
#include "tests/e2e/display_probe.h"
#include "tests/e2e/recording.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct DeckPlaces {
    Place files, play, frequency, sweep, forced, doubleVoice, inversion;
    Place frequencyLamp, sweepLamp, forcedLamp, doubleLamp, inversionLamp;
};
DeckPlaces deckPlaces(turnova::engine::Side side) {
    const auto at = [side](std::string_view role) { return controlPlace(role, side); };
    return {at("file list"),           at("play button"),           at("Frequency button"),
            at("volume sweep button"), at("forced position button"), at("double voice button"),
            at("fast pan inversion button"), at("Frequency lamp"),   at("volume sweep lamp"),
            at("forced position lamp"), at("double voice lamp"),     at("fast pan inversion lamp")};
}
const DeckPlaces kLeft = deckPlaces(turnova::engine::Side::Left);
const DeckPlaces kRight = deckPlaces(turnova::engine::Side::Right);
constexpr int kSwing = 15;                    // pixels each way
constexpr auto kSwingPause = 20ms;            // between moves: about 40 moves a second
constexpr auto kSampleEvery = 10s;
// The length of each stretch of the output recorded and measured afterwards.
constexpr double kRecordSeconds = 5;
// Into the run, where the first stretch is recorded: once the run is under way (the pointer
// swinging, stress-ng's workers started) rather than at the instant the pointer starts.
constexpr auto kFirstStretchAt = 2s;
// How long a click's effect may take to be painted once the program has taken the click: it
// paints when it next processes its events, well within this even under load.
constexpr auto kShownWithin = 2s;
// Across a control, where every click lands: on the names in a file list.
constexpr double kClickAcross = 0.3;
constexpr double kFlatKbPerMinute = 100;      // resident growth after the first minute still "flat"
constexpr unsigned long kGreen = 0x00FF00;    // 0xRRGGBB

void say(const std::string& line) { std::cout << line << std::endl; }

struct Options {
    double minutes = 10;
    int jackPeriod = 0;  // frames; 0: no JACK server
    bool stress = false;
    bool record = false;
};

class Soak {
public:
    explicit Soak(Options options)
        : minutes_(options.minutes), jackPeriod_(options.jackPeriod), stress_(options.stress), record_(options.record) {}
    int run();

private:
    bool setUp();
    bool makeFixture(const std::string& name, const std::string& synth, double seconds);
    bool startProgram();
    bool xdo(const std::vector<std::string>& args) { return driver_->xdo(args); }
    // Clicks `clicks` times at kClickAcross and `fy` of the control, and waits for the program
    // to take the clicks; whether it did (a line says so when not).
    bool click(const Place& p, int clicks = 1, double fy = 0.5);
    bool clickAt(int x, int y, int clicks);
    bool taken(const WindowDriver::Click& c);
    std::optional<unsigned long> pixelAt(int x, int y) { return driver_->screen().pixel(window_, x, y); }
    std::optional<unsigned long> lamp(const Place& p) {
        const Pixel middle = middleOf(p);
        return pixelAt(middle.x, middle.y);
    }
    bool chooseFiles();
    void switchEffectsOn(const DeckPlaces& deck);
    void keepMouseMoving();
    std::optional<Recording> recordStretch(const std::string& name);
    std::string log() const;
    void screenshot() {
        int status = 0;
        captureOutput({"import", "-window", windowId_, dir_ + "/window.png"}, environment_, status);
    }
    // The number after `label` (a regular expression) and a colon in the log.
    static std::optional<long long> logFigure(const std::string& log, const std::string& label);

    double minutes_;
    int jackPeriod_;
    bool stress_;
    bool record_;
    std::unique_ptr<XServer> x_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<JackServer> jack_;
    std::unique_ptr<JackRecorder> recorder_;  // the JACK server's xruns, and the recordings through it
    std::unique_ptr<WindowDriver> driver_;
    std::unique_ptr<ChildProcess> program_;
    std::vector<std::string> environment_;
    std::string dir_;
    std::string windowId_;
    DisplayProbe::WindowId window_ = 0;
    std::atomic<bool> moving_{false};
};

bool Soak::makeFixture(const std::string& name, const std::string& synth, double seconds) {
    const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + dir_ + "/music/" + name + "' synth " +
                                std::to_string(seconds) + " " + synth + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        say("cannot make the fixture: " + command);
        return false;
    }
    return true;
}

bool Soak::setUp() {
    std::string why;
    x_ = XServer::start(why);
    if (!x_) return say(why), false;
    sound_ = SoundServer::start(why);
    if (!sound_) return say(why), false;
    char pattern[] = "/tmp/turnova-soak-XXXXXX";
    if (!mkdtemp(pattern)) return say("cannot make a directory in /tmp"), false;
    dir_ = pattern;
    fs::create_directory(dir_ + "/music");
    // Longer than the run, so neither deck reaches its end.
    const double seconds = minutes_ * 60 + 60;
    if (!makeFixture("a.wav", "pinknoise tremolo 2 70 vol 0.5", seconds) ||
        !makeFixture("b.wav", "sine 220 sine 330 tremolo 5 50 vol 0.5", seconds))
        return false;
    say("fixtures: 2 x " + std::to_string(fs::file_size(dir_ + "/music/a.wav") / 1000000) +
        " MB, 16-bit stereo 44100 Hz, in " + dir_ + "/music");
    environment_ = sound_->environment(x_->environment());
    if (jackPeriod_ > 0) {
        jack_ = JackServer::start(jackPeriod_, why);
        if (!jack_) return say(why), false;
        environment_ = jack_->environment(environment_);
        recorder_ = std::make_unique<JackRecorder>(jack_->name(), why, 2 * kRecordSeconds + 5);
        if (!recorder_->active()) return say(why), false;
        say("JACK server \"" + jack_->name() + "\" on the dummy driver, " + std::to_string(jackPeriod_) +
            " frames a period at " + std::to_string(JackServer::kRate) + " Hz");
    }
    driver_ = std::make_unique<WindowDriver>(x_->display(), environment_);
    if (!driver_->open()) return say("cannot open " + x_->display()), false;
    return true;
}

bool Soak::startProgram() {
    std::string why;
    std::vector<std::string> argv = {TURNOVA_BINARY};
    if (record_) argv.insert(argv.end(), {"--record", dir_ + "/set.wav"});
    program_ = ChildProcess::start(argv, environment_, dir_ + "/music", dir_ + "/program.log", why);
    if (!program_) return say(why), false;
    const std::vector<std::string> windows = driver_->titledWindows(true);
    if (windows.empty()) return say("no window appeared"), false;
    windowId_ = windows[0];
    window_ = std::stoul(windowId_);
    if (!driver_->caughtUp(windowId_))
        return say("the window came up but its event loop does not answer\n" + log()), false;
    return true;
}

bool Soak::click(const Place& p, int clicks, double fy) {
    return taken(driver_->click(windowId_, p, clicks, kClickAcross, fy));
}

bool Soak::clickAt(int x, int y, int clicks) { return taken(driver_->clickAt(windowId_, x, y, clicks)); }

bool Soak::taken(const WindowDriver::Click& c) {
    if (c.outcome != WindowDriver::Outcome::Taken) say(c.failure());
    return c.outcome == WindowDriver::Outcome::Taken;
}

// a.wav is the first row of both lists, b.wav the second. The left list chooses on a double
// click, the right one on a single click; the row height is read off the right list's
// selection highlight after choosing its first row.
bool Soak::chooseFiles() {
    const double firstRow = 150.0 / kLeft.files.height;
    click(kLeft.files, 2, firstRow);
    click(kRight.files, 1, 150.0 / kRight.files.height);
    const int x = toPixels(kRight.files.left + kRight.files.width) - 20;  // right of the names
    const int y = toPixels(kRight.files.top + 120);
    const auto base = pixelAt(x, toPixels(kRight.files.top + kRight.files.height) - 6);
    waitUntil([&] { return pixelAt(x, y) != base; }, kShownWithin);
    if (!base || pixelAt(x, y) == base) {
        screenshot();
        return say("cannot see the right list's selection; the window is in " + dir_ + "/window.png"), false;
    }
    int top = y, bottom = y;
    while (top > toPixels(kRight.files.top) && pixelAt(x, top - 1) != base) --top;
    while (bottom < y + 100 && pixelAt(x, bottom + 1) != base) ++bottom;
    const int rowHeight = bottom - top;  // top is the list's frame
    const int secondRow = bottom + 1 + rowHeight / 2;
    clickAt(x, secondRow, 1);
    waitUntil([&] { return pixelAt(x, secondRow) != base && pixelAt(x, y) == base; }, kShownWithin);
    if (pixelAt(x, secondRow) == base || pixelAt(x, y) != base) {
        screenshot();
        return say("the right list's second row was not chosen (first row " + std::to_string(top) + ".." +
                   std::to_string(bottom) + " px); the window is in " + dir_ + "/window.png"), false;
    }
    say("files chosen: left a.wav, right b.wav (list rows " + std::to_string(rowHeight) + " px)");
    return true;
}

void Soak::switchEffectsOn(const DeckPlaces& deck) {
    for (const Place* button : {&deck.forced, &deck.sweep, &deck.inversion, &deck.doubleVoice, &deck.frequency})
        click(*button);
}

// Swings the pointer left and right around its rest point until moving_ is cleared, through
// chains of xdotool moves of about ten seconds each. Its own thread.
void Soak::keepMouseMoving() {
    const std::string pause = std::to_string(std::chrono::duration<double>(kSwingPause).count());
    std::vector<std::string> chain{"xdotool"};
    for (int i = 0; i < 250; ++i)
        for (const int dx : {kSwing, -kSwing})
            chain.insert(chain.end(), {"mousemove_relative", "--", std::to_string(dx), "0", "sleep", pause});
    while (moving_) {
        std::string why;
        auto mover = ChildProcess::start(chain, environment_, dir_, "/dev/null", why);
        if (!mover) return say("the pointer stopped: " + why);
        while (moving_ && !mover->waitFor(200ms)) {
        }
    }
}

std::optional<Recording> Soak::recordStretch(const std::string& name) {
    std::string why;
    if (recorder_) {
        const auto ports = recorder_->ports("^turnova:", JackPortIsOutput);
        if (ports.size() < 2) return say("the program has no JACK ports"), std::nullopt;
        const std::size_t from = recorder_->frames();
        if (!recorder_->record(ports[0], ports[1], why)) return say(why), std::nullopt;
        std::this_thread::sleep_for(std::chrono::duration<double>(kRecordSeconds));
        recorder_->stop();
        Recording r;
        r.rate = recorder_->rate();
        r.left.assign(recorder_->left().begin() + from, recorder_->left().begin() + recorder_->frames());
        r.right.assign(recorder_->right().begin() + from, recorder_->right().begin() + recorder_->frames());
        if (r.frames() == 0) return say("nothing was recorded through JACK"), std::nullopt;
        return r;
    }
    const std::string path = dir_ + "/" + name;
    if (!sound_->startRecording(path, why)) return say(why), std::nullopt;
    std::this_thread::sleep_for(std::chrono::duration<double>(kRecordSeconds));
    sound_->stopRecording();
    Recording r = Recording::read(path, why);
    if (r.frames() == 0) return say(why), std::nullopt;
    return r;
}

// Level (sum of both channels' RMS) and dropouts: stretches of 1 ms or more of exact silence.
void describe(const std::string& what, const Recording& r, bool& ok) {
    const double level = r.rms(0, 0, r.frames()) + r.rms(1, 0, r.frames());
    int dropouts = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < r.frames(); ++i) {
        run = r.left[i] == 0 && r.right[i] == 0 ? run + 1 : 0;
        if (run == static_cast<std::size_t>(r.rate / 1000)) ++dropouts;
    }
    const bool sounding = level > 1e-3;
    ok = ok && sounding;
    std::ostringstream s;
    s << what << ": " << std::fixed << std::setprecision(1) << r.frames() / double(r.rate) << " s, level "
      << std::setprecision(4) << level << (sounding ? " (sounding)" : " (SILENT)") << ", " << dropouts
      << " dropouts of 1 ms or more";
    say(s.str());
}

std::string Soak::log() const {
    std::ifstream in(dir_ + "/program.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<long long> Soak::logFigure(const std::string& log, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(label + ": ([0-9]+)"))) return std::nullopt;
    return std::stoll(m[1]);
}

long countOf(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The lines of the program's stderr that are neither its own nor Qt's ("QStandardPaths: ..."):
// the audio libraries' complaints, which the program keeps off stderr.
std::vector<std::string> foreignLines(const std::string& text) {
    static const std::regex qt("^Q[A-Za-z]+: .*");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("turnova:", 0) != 0 && !std::regex_match(line, qt)) lines.push_back(line);
    return lines;
}

// Least-squares slope of resident memory over time, kB per minute.
double growthPerMinute(const std::vector<std::pair<double, long>>& samples) {
    double n = 0, st = 0, sr = 0, stt = 0, str = 0;
    for (const auto& [t, kb] : samples) {
        n += 1, st += t, sr += double(kb), stt += t * t, str += t * double(kb);
    }
    const double d = n * stt - st * st;
    return n >= 2 && d > 0 ? (n * str - st * sr) / d * 60 : 0;
}

int Soak::run() {
    if (!setUp() || !startProgram()) return 2;
    bool ok = true;
    if (!chooseFiles()) return 2;
    click(kRight.play);
    click(kLeft.play);  // runs inside the right deck's loop
    switchEffectsOn(kRight);
    switchEffectsOn(kLeft);
    int lit = 0;
    waitUntil(
        [&] {
            lit = 0;
            for (const DeckPlaces* deck : {&kLeft, &kRight})
                for (const Place* p : {&deck->frequencyLamp, &deck->sweepLamp, &deck->forcedLamp, &deck->doubleLamp,
                                       &deck->inversionLamp})
                    lit += lamp(*p) == kGreen;
            return lit == 10;
        },
        kShownWithin);
    say("effect lamps lit: " + std::to_string(lit) + " of 10");
    if (lit != 10) {
        screenshot();
        return say("not every effect came on; the window is in " + dir_ + "/window.png\n" + log()), 2;
    }

    std::unique_ptr<ChildProcess> stress;
    if (stress_) {
        const std::string cores = std::to_string(std::thread::hardware_concurrency());
        std::string why;
        stress = ChildProcess::start({"stress-ng", "--cpu", cores, "--timeout",
                                      std::to_string(static_cast<long>(minutes_ * 60 + 30)) + "s"},
                                     environment_, dir_, dir_ + "/stress.log", why);
        if (!stress) return say("cannot start stress-ng: " + why), 2;
        say("stress-ng: " + cores + " CPU workers, one per core");
    }
    xdo({"mousemove", "--window", windowId_, std::to_string(places::kRestX), std::to_string(places::kRestY)});
    moving_ = true;
    std::thread mover([this] { keepMouseMoving(); });
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes_ * 60));
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    std::vector<std::pair<double, long>> samples;
    const auto sample = [&] {
        if (!program_->running()) return false;
        const long kb = program_->residentKb();
        samples.emplace_back(seconds(), kb);
        std::ostringstream row;
        row << std::setw(9) << std::fixed << std::setprecision(0) << seconds() << std::setw(12) << kb
            << std::setw(22) << foreignLines(log()).size();
        say(row.str());
        return true;
    };
    say("\n   time s      RSS kB    other stderr lines");
    bool died = !sample();
    std::this_thread::sleep_for(kFirstStretchAt);
    const auto first = died ? std::nullopt : recordStretch("start.wav");
    for (auto next = start + kSampleEvery; !died; next += kSampleEvery) {
        std::this_thread::sleep_until(std::min(next, end));
        died = !sample();
        if (Clock::now() >= end) break;
    }
    const auto last = died ? std::nullopt : recordStretch("end.wav");
    const double ran = seconds();
    moving_ = false;
    mover.join();
    stress.reset();

    std::optional<int> status;
    long endedMs = -1;
    if (!died) {
        const auto pressed = Clock::now();
        xdo({"key", "Escape"});
        status = program_->waitFor(1000ms);
        endedMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count());
    } else {
        status = program_->waitFor(0ms);
    }

    const std::string text = log();
    say("\nran " + std::to_string(long(ran)) + " s with both decks playing and every effect on");
    if (died) say("the program ENDED BY ITSELF during the run, status " + std::to_string(status.value_or(-1)));
    if (first) describe("output at the start", *first, ok);
    else ok = false;
    if (last) describe("output at the end", *last, ok);
    else ok = false;
    const auto underruns = logFigure(text, "turnova: vuoti dell'uscita \\(underrun\\)");
    const auto passes = logFigure(text, "turnova: passate del ciclo di controllo");
    std::smatch output;
    if (std::regex_search(text, output, std::regex("turnova: uscita: [^\n]*"))) say(output[0]);
    say("output underruns counted by the stream: " + (underruns ? std::to_string(*underruns) : "not reported") +
        " (target 0)" + (jack_ ? ", the JACK server's xruns" : ""));
    ok = ok && underruns && *underruns == 0;
    if (recorder_) {
        say("JACK xruns seen by a client of the test's own: " + std::to_string(recorder_->xruns()) + " (target 0)");
        ok = ok && recorder_->xruns() == 0;
        // The server names the client that was late, or says its own timer woke late.
        const std::string server = jack_->log(std::string::npos);
        std::map<std::string, long> late;
        static const std::regex client("XRun: client = (\\S+) was not finished");
        for (auto m = std::sregex_iterator(server.begin(), server.end(), client); m != std::sregex_iterator(); ++m)
            ++late[(*m)[1]];
        std::ostringstream who;
        who << "the server's account: its timer late " << countOf(server, "JackTimedDriver::Process XRun");
        for (const auto& [name, n] : late) who << ", client " << name << " late " << n;
        say(who.str());
    }
    if (record_) {
        std::smatch recorded;
        const bool said = std::regex_search(text, recorded, std::regex("registrazione: ([0-9.]+) s scritti, ([0-9]+) frame persi[^\n]*"));
        say(said ? "the recording: " + recorded[0].str() : "the recording: NO CLOSING LINE");
        // Its length from the header alone: an hour's file is gigabytes.
        SF_INFO info{};
        SNDFILE* const file = sf_open((dir_ + "/set.wav").c_str(), SFM_READ, &info);
        const bool opened = file != nullptr;
        const std::string why = opened ? "" : sf_strerror(nullptr);
        if (opened) sf_close(file);
        const double heldSeconds = opened && info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;
        std::ostringstream s;
        s << "the recording's file holds " << std::fixed << std::setprecision(1) << heldSeconds << " s of the "
          << ran << " s run (target: all of it, no frame dropped)" << (why.empty() ? "" : ", " + why);
        say(s.str());
        ok = ok && said && std::stoull(recorded[2].str()) == 0 && heldSeconds >= ran - 1;
    }
    const auto foreign = foreignLines(text);
    say("other lines on the program's stderr: " + std::to_string(foreign.size()) + " (target 0)" +
        (foreign.empty() ? "" : ", the first: " + foreign.front()));
    ok = ok && foreign.empty();
    if (passes) {
        std::ostringstream s;
        s << "loop passes: " << *passes << ", " << std::fixed << std::setprecision(0) << *passes / ran
          << " a second (the innermost loop, the left deck's)";
        say(s.str());
    }
    std::vector<std::pair<double, long>> settled;
    for (const auto& s : samples)
        if (s.first >= 60) settled.push_back(s);
    if (settled.size() >= 2) {
        const double growth = growthPerMinute(settled);
        const auto [low, high] = std::minmax_element(settled.begin(), settled.end(),
                                                     [](auto& a, auto& b) { return a.second < b.second; });
        std::ostringstream s;
        s << "resident memory after the first minute: " << low->second << " to " << high->second
          << " kB, growth " << std::fixed << std::setprecision(1) << growth << " kB/min ("
          << (std::abs(growth) <= kFlatKbPerMinute ? "flat" : "NOT FLAT") << ", limit " << kFlatKbPerMinute << ")";
        say(s.str());
        ok = ok && std::abs(growth) <= kFlatKbPerMinute;
    } else {
        say("resident memory: too short a run to judge growth after the first minute");
    }
    if (!died) {
        if (status)
            say("Escape: ended after " + std::to_string(endedMs) + " ms with status " + std::to_string(*status));
        else
            say("Escape: STILL RUNNING 1 s after Escape");
        ok = ok && status && *status == 0;
    }
    ok = ok && !died;
    if (!status) program_->kill();
    say(ok ? "soak: PASS" : "soak: FAIL (log and recordings kept in " + dir_ + ")");
    if (ok) fs::remove_all(dir_);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool understood = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--jack" && i + 1 < argc) options.jackPeriod = std::atoi(argv[++i]);
        else if (arg == "--stress") options.stress = true;
        else if (arg == "--record") options.record = true;
        else if (i == 1) options.minutes = std::atof(argv[i]);
        else understood = false;
    }
    if (!understood || !(options.minutes > 0) || options.jackPeriod < 0) {
        std::cerr << "usage: soak [minutes] [--jack FRAMES] [--stress] [--record]   (default 10 minutes, ALSA's default device)\n";
        return 2;
    }
    return Soak(options).run();
}
