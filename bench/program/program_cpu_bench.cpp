// What the real program costs of a core, under a private X server (Xvfb) with a private sound
// server: one deck playing a tone in Frequenza mode with the fast pan inversion on at its
// defaults and no mouse motion, the window shown and then unmapped, with the X server's share
// while it is shown; and before any deck plays. Beside the least the same work can cost, in the
// same run: an empty Qt window that only waits for events, and a bare loop that only sleeps on
// an absolute timerfd deadline as often as the control loop makes passes. The programs take
// turns on one core, the servers and the bench on the others. A share is utime + stime of
// /proc/PID/stat over a few seconds, every thread of the process.
// Built, not run by ctest; exits 1 when a target is missed, 2 when the figures could not be
// taken. Usage: program_cpu_bench [runs] [seconds a figure]
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/program/cpu_time.h"
#include "bench/program/map_watch.h"
#include "bench/program/minimal_window.h"
#include "bench/program/program_bench.h"
#include "bench/support/bench_report.h"
#include "engine/pass_pacer.h"
#include "tests/e2e/control_places.h"
#include "tests/e2e/real_program.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

using namespace turnova;
using namespace std::chrono_literals;
using bench::Row;
using bench::Verdict;

namespace {

constexpr int kLeastRuns = 5;
constexpr double kDefaultSeconds = 4;  // a figure's span: 10 ms ticks read to 0.25% of a core
// After each change (the start, the effects on, the unmap), before a share is read: what the
// change itself cost is left out.
constexpr auto kSettle = 1000ms;
// Targets, % of one core (medians of the runs).
constexpr double kShownTarget = 20;
constexpr double kXServerTarget = 8;
constexpr double kUnmappedTarget = 20;
constexpr double kIdleTarget = 1;
// How far the achieved pass rate may stray from the nominal one on an idle machine.
constexpr double kRateTolerance = 0.05;
constexpr int kRate = engine::kDefaultPassesPerSecond;

// The deck's file: a steady tone, longer than a run.
constexpr int kToneRate = 44100;      // Hz
constexpr double kToneSeconds = 120;
constexpr double kToneHz = 440;
constexpr double kToneLevel = 0.4;    // of full scale

constexpr auto kMappedWithin = 10s;
constexpr auto kOutputWithin = 10s;
constexpr auto kLampWithin = 2s;
constexpr auto kEndWithin = 5000ms;
// The first row of a file list, 10 pixels from its top, as the latency tool clicks it.
constexpr double kFirstRowTwips = 150;

struct OursRun {
    double idle = 0, shown = 0, xShown = 0, unmapped = 0;  // % of one core
    std::string closingLine;  // "passate del ciclo di controllo: N (R al secondo)"
    double passRate = 0;      // R of that line, passes a second
};
struct WindowRun {
    double window = 0, xServer = 0;  // % of one core
};
struct LoopRun {
    double loop = 0;      // % of one core
    double passRate = 0;  // wake-ups a second
};

// The runs of each arm: each starts its program on the program's core, measures it and ends it.
// Main thread of the bench only.
class ProgramCpu {
public:
    ProgramCpu(const bench::ProgramBench& rig, std::chrono::milliseconds span)
        : rig_(rig), watch_(rig.x().display()), span_(span) {}
    bool open() const { return watch_.open(); }

    // The real program: no deck playing, then the deck with its effects, shown and unmapped;
    // nothing, with why set, when a step fails.
    std::optional<OursRun> ours(std::string& why) {
        const std::string log = rig_.logPath("program");
        auto program = rig_.cores().startOnProgramCore({TURNOVA_BINARY}, rig_.environment(), rig_.folder() + "/music", log, why);
        if (!program) return std::nullopt;
        const auto failed = [&](const std::string& what) {
            why = "the program: " + what + "\n" + test::lastWords(log);
            return std::nullopt;
        };
        test::WindowDriver driver(rig_.x().display(), rig_.environment());
        if (!driver.open()) return failed("cannot open the display");
        const std::vector<std::string> windows = driver.titledWindows(true);
        if (windows.empty() || !driver.caughtUp(windows[0])) return failed("no window that answers");
        const std::string window = windows[0];
        if (!test::waitUntil([&] { return rig_.said("program").find(bench::kOutputOpenedLine) != std::string::npos; },
                             std::chrono::duration_cast<std::chrono::milliseconds>(kOutputWithin)))
            return failed("no output opened within 10 s");
        OursRun run;
        std::this_thread::sleep_for(kSettle);
        const auto idle = bench::cpuSharesOver({program->pid()}, span_);

        const auto click = [&](const test::Place& p, int clicks = 1, double fy = 0.5) {
            const test::WindowDriver::Click c = driver.click(window, p, clicks, 0.5, fy);
            if (c.outcome != test::WindowDriver::Outcome::Taken) why = c.failure();
            return c.outcome == test::WindowDriver::Outcome::Taken;
        };
        const auto lampOn = [&](const test::Place& lamp) {
            const test::Pixel middle = test::middleOf(lamp);
            return test::waitUntil(
                [&] { return driver.screen().pixel(std::stoul(window), middle.x, middle.y) == test::kLampOn; },
                std::chrono::duration_cast<std::chrono::milliseconds>(kLampWithin));
        };
        if (!click(test::places::kLeftFileList, 2, kFirstRowTwips / test::places::kLeftFileList.height) ||
            !click(test::places::kLeftPlay) || !click(test::places::kLeftFrequency) ||
            !click(test::places::kLeftInversion))
            return failed(why);
        if (!lampOn(test::places::kLeftFrequencyLamp) || !lampOn(test::places::kLeftInversionLamp))
            return failed("the Frequenza or the fast pan inversion lamp is not on");
        driver.xdo({"mousemove", std::to_string(test::places::kRestX), std::to_string(test::places::kRestY)});
        std::this_thread::sleep_for(kSettle);
        const auto shown = bench::cpuSharesOver({program->pid(), rig_.x().pid()}, span_);
        if (!driver.xdo({"windowunmap", "--sync", window})) return failed("xdotool could not unmap the window");
        std::this_thread::sleep_for(kSettle);
        const auto unmapped = bench::cpuSharesOver({program->pid()}, span_);
        if (!idle[0] || !shown[0] || !shown[1] || !unmapped[0]) return failed("ended while measured");
        run.idle = *idle[0];
        run.shown = *shown[0];
        run.xShown = *shown[1];
        run.unmapped = *unmapped[0];
        // A logout's signal ends the set as Escape does, and needs no focus, which the unmapped
        // window has not.
        if (const int status = program->stop(SIGTERM, kEndWithin); status != 0)
            return failed("ended with status " + std::to_string(status));
        std::smatch m;
        const std::string said = rig_.said("program");
        if (!std::regex_search(said, m, std::regex(R"(passate del ciclo di controllo: (\d+) \((\d+) al secondo\))")) ||
            std::stoll(m[1]) == 0)
            return failed("no control loop ran");
        run.closingLine = m[0];
        run.passRate = std::stod(m[2]);
        return run;
    }

    // The empty window, shown, and the X server beside it.
    std::optional<WindowRun> minimalWindow(std::string& why) {
        const std::string log = rig_.logPath("minimal");
        watch_.drain();
        auto window = rig_.cores().startOnProgramCore(bench::minimalWindowCommand(), rig_.environment(), rig_.folder(), log, why);
        if (!window) return std::nullopt;
        if (!watch_.awaitMap(bench::kMinimalWindowTitle, kMappedWithin))
            return why = "the empty window was not mapped\n" + test::lastWords(log), std::nullopt;
        std::this_thread::sleep_for(kSettle);
        const auto shares = bench::cpuSharesOver({window->pid(), rig_.x().pid()}, span_);
        if (const int status = window->stop(SIGTERM, kEndWithin); status != bench::kMinimalWindowEndStatus || !shares[0] || !shares[1])
            return why = "the empty window ended by itself\n" + test::lastWords(log), std::nullopt;
        return WindowRun{*shares[0], *shares[1]};
    }

    // The bare loop at the control loop's nominal rate.
    std::optional<LoopRun> bareLoop(std::string& why) {
        const std::string log = rig_.logPath("loop");
        auto loop = rig_.cores().startOnProgramCore({BENCH_TIMERFD_LOOP, std::to_string(kRate)}, rig_.environment(),
                                                    rig_.folder(), log, why);
        if (!loop) return std::nullopt;
        std::this_thread::sleep_for(kSettle);
        const auto shares = bench::cpuSharesOver({loop->pid()}, span_);
        std::smatch m;
        const std::string said = loop->stop(SIGTERM, kEndWithin) == 0 ? rig_.said("loop") : "";
        if (!shares[0] || !std::regex_search(said, m, std::regex(R"(\((\d+) a second\))")))
            return why = "the bare loop failed\n" + test::lastWords(log), std::nullopt;
        return LoopRun{*shares[0], std::stod(m[1])};
    }

private:
    const bench::ProgramBench& rig_;
    bench::MapWatch watch_;
    std::chrono::milliseconds span_;
};

// What ours is held against in a figure: the same work done with nothing else (the bare loop's
// wake-ups), given as a ratio, or next to nothing (a window that only waits), where a ratio would
// say nothing and the points of a core over it are given.
struct Floor {
    std::string arm;
    const std::vector<double>& runs;  // % of one core
    bool isWork;
    std::string note;
};
struct ShareFigure {
    std::string figure;
    const std::vector<double>& ours;  // % of one core
    double target;                    // the median's, at most
    std::vector<const Floor*> floors;
};

void addShareFigure(bench::Report& report, const ShareFigure& f) {
    const std::string figure = f.figure + " (% of one core)";
    Row ours(figure, "ours");
    ours.value = bench::spreadOf(f.ours);
    ours.format = "%.2f";
    ours.target = bench::format("<= %.0f%% (median)", f.target);
    ours.verdict = ours.value.median <= f.target ? Verdict::Met : Verdict::Missed;
    report.add(ours);
    for (const Floor* floor : f.floors) {
        Row row(figure, floor->arm);
        row.value = bench::spreadOf(floor->runs);
        row.format = ours.format;
        row.ratio = floor->isWork ? bench::format("%.2fx", ours.value.median / row.value.median)
                                  : bench::format("%+.2f points", ours.value.median - row.value.median);
        row.note = floor->note;
        report.add(row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : kLeastRuns;
    const double seconds = argc > 2 ? std::atof(argv[2]) : kDefaultSeconds;
    if (runs < kLeastRuns || seconds < 1) {
        std::fprintf(stderr, "usage: program_cpu_bench [runs, %d or more] [seconds a figure, 1 or more]\n", kLeastRuns);
        return 2;
    }
    std::string why;
    auto rig = bench::ProgramBench::start("program-cpu", why);
    if (!rig) return std::fprintf(stderr, "program_cpu_bench: %s\n", why.c_str()), 2;
    const std::string dir = rig->folder();
    std::filesystem::create_directory(dir + "/music");
    std::vector<float> tone(static_cast<std::size_t>(2 * kToneRate * kToneSeconds));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(kToneLevel * std::sin(2 * M_PI * kToneHz * static_cast<double>(i / 2) / kToneRate));
    if (!test::writeWave(dir + "/music/tone.wav", kToneRate, 2, tone))
        return std::fprintf(stderr, "program_cpu_bench: cannot write %s/music/tone.wav\n", dir.c_str()), 2;

    ProgramCpu cpu(*rig, std::chrono::milliseconds(std::lround(seconds * 1000)));
    if (!cpu.open()) return std::fprintf(stderr, "program_cpu_bench: cannot open %s\n", rig->x().display().c_str()), 2;
    std::printf("program_cpu_bench: %s; %d runs of each, taking turns, %.0f s a figure\n", rig->where().c_str(), runs,
                seconds);
    std::vector<double> idle, shown, xShown, unmapped, window, xWithWindow, loop;
    std::vector<double> ourRate, loopRate;
    for (int r = 0; r < runs; ++r) {
        const auto oursRun = [&] {
            const auto run = cpu.ours(why);
            if (!run) return false;
            idle.push_back(run->idle);
            shown.push_back(run->shown);
            xShown.push_back(run->xShown);
            unmapped.push_back(run->unmapped);
            ourRate.push_back(run->passRate);
            std::printf("run %d, ours: no deck %.2f%%, shown %.2f%% (X server %.2f%%), unmapped %.2f%%; %s\n", r + 1,
                        run->idle, run->shown, run->xShown, run->unmapped, run->closingLine.c_str());
            return true;
        };
        const auto floors = [&] {
            const auto w = cpu.minimalWindow(why);
            const auto l = w ? cpu.bareLoop(why) : std::nullopt;
            if (!l) return false;
            window.push_back(w->window);
            xWithWindow.push_back(w->xServer);
            loop.push_back(l->loop);
            loopRate.push_back(l->passRate);
            std::printf("run %d, floors: empty window %.2f%% (X server %.2f%%), bare loop %.2f%%, %.0f wake-ups a second\n",
                        r + 1, w->window, w->xServer, l->loop, l->passRate);
            return true;
        };
        if (!(r % 2 == 0 ? oursRun() && floors() : floors() && oursRun())) {
            rig->keepFolder();
            return std::fprintf(stderr, "program_cpu_bench: %s (files kept in %s)\n", why.c_str(), dir.c_str()), 2;
        }
        std::fflush(stdout);
    }

    bench::Report report("program_cpu_bench");
    const std::string playing = "one deck playing in Frequenza mode, fast pan inversion on";
    const std::string windowArm = "an empty Qt window waiting for events";
    const Floor bareLoop{bench::format("a bare loop sleeping on a timerfd, %.0f wake-ups a second", kRate), loop, true,
                         "its cost is the kernel's timer and wake-up, on this virtual machine"};
    const Floor emptyWindow{windowArm, window, false, ""};
    const Floor xWithEmptyWindow{"the X server with " + windowArm, xWithWindow, false, ""};
    const ShareFigure figures[] = {
        {"the program's CPU, " + playing + ", window shown", shown, kShownTarget, {&bareLoop, &emptyWindow}},
        {"the X server's CPU, " + playing + ", window shown", xShown, kXServerTarget, {&xWithEmptyWindow}},
        {"the program's CPU, " + playing + ", window unmapped", unmapped, kUnmappedTarget, {&bareLoop}},
        {"the program's CPU, no deck playing, window shown", idle, kIdleTarget, {&emptyWindow}},
    };
    for (const ShareFigure& f : figures) addShareFigure(report, f);

    const std::string rateFigure = "control loop passes a second over a run, shown then unmapped (closing line)";
    Row oursRate(rateFigure, "ours");
    oursRate.value = bench::spreadOf(ourRate);
    oursRate.format = "%.0f";
    const double low = kRate * (1 - kRateTolerance), high = kRate * (1 + kRateTolerance);
    oursRate.target = bench::format("%.0f", low) + " to " + bench::format("%.0f", high);
    oursRate.verdict = oursRate.value.min >= low && oursRate.value.max <= high ? Verdict::Met : Verdict::Missed;
    oursRate.note = "every run within 5% of nominal";
    report.add(oursRate);
    Row loopRateRow(rateFigure, bareLoop.arm);
    loopRateRow.value = bench::spreadOf(loopRate);
    loopRateRow.format = "%.0f";
    loopRateRow.ratio = bench::format("%.3fx", oursRate.value.median / loopRateRow.value.median);
    report.add(loopRateRow);

    if (!report.finish()) return 2;
    return report.missed() ? 1 : 0;
}
