// From the start of the real program to its window mapped, beside an empty QWidget of the same
// size: each started by the bench (the clock starts before the spawn) and timed by the MapNotify
// of its window, which the bench hears on a connection of its own to a private X server. The
// program has a private sound server to find, so that opening its output would show here if it
// came before the window. Both on one core, the servers on the others, the two taking turns,
// after one unmeasured start of each (the page cache warm for both).
// Built, not run by ctest; exits 1 when the target is missed, 2 when the figures could not be
// taken. Usage: start_up_bench [runs of each]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/program/map_watch.h"
#include "bench/program/minimal_window.h"
#include "bench/program/program_bench.h"
#include "bench/support/bench_report.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"
#include "ui/form1.h"

using namespace turnova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultRuns = 12;  // of each
constexpr int kLeastRuns = 10;
constexpr double kTargetRatio = 2.0;  // ours against the empty window's median, at most
// Far longer than either start takes; past it the start failed.
constexpr auto kMappedWithin = 10s;
constexpr auto kOutputWithin = 10s;
// How often the log is read for the output's line, and so how finely its time after the map is
// known.
constexpr auto kReadLogEvery = 1ms;
constexpr auto kEndWithin = 5000ms;

struct Start {
    double mappedMs = 0;          // from the spawn to the MapNotify
    double outputAfterMapMs = 0;  // from the MapNotify to the output's line in the log; ours only
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One start of ours (the real program) or of the empty window; nothing, with why set, when its
// window did not come up or it did not end as asked.
std::optional<Start> startOnce(const bench::ProgramBench& rig, bench::MapWatch& watch, bool ours, std::string& why) {
    const std::vector<std::string> argv = ours ? std::vector<std::string>{TURNOVA_BINARY} : bench::minimalWindowCommand();
    const std::string name = ours ? "program" : "minimal";
    watch.drain();
    const auto spawned = Clock::now();
    auto child = rig.cores().startOnProgramCore(argv, rig.environment(), rig.folder(), rig.logPath(name), why);
    if (!child) return std::nullopt;
    const auto mapped = watch.awaitMap(ours ? ui::kWindowTitle : bench::kMinimalWindowTitle, kMappedWithin);
    if (!mapped) {
        why = argv[0] + ": no window mapped within 10 s\n" + test::lastWords(rig.logPath(name));
        return std::nullopt;
    }
    Start start{.mappedMs = ms(*mapped - spawned)};
    if (ours) {
        const bool opened = test::waitUntil(
            [&] { return rig.said(name).find(bench::kOutputOpenedLine) != std::string::npos; },
            std::chrono::duration_cast<std::chrono::milliseconds>(kOutputWithin), kReadLogEvery);
        if (!opened) {
            why = "the program said nothing of its output within 10 s\n" + test::lastWords(rig.logPath(name));
            return std::nullopt;
        }
        start.outputAfterMapMs = ms(Clock::now() - *mapped);
    }
    const int ended = ours ? 0 : bench::kMinimalWindowEndStatus;
    if (const int status = child->stop(SIGTERM, kEndWithin); status != ended) {
        why = argv[0] + " ended with status " + std::to_string(status) + "\n" + test::lastWords(rig.logPath(name));
        return std::nullopt;
    }
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
    if (runs < kLeastRuns) {
        std::fprintf(stderr, "usage: start_up_bench [runs of each, %d or more]\n", kLeastRuns);
        return 2;
    }
    std::string why;
    auto rig = bench::ProgramBench::start("start-up", why);
    if (!rig) return std::fprintf(stderr, "start_up_bench: %s\n", why.c_str()), 2;
    bench::MapWatch watch(rig->x().display());
    if (!watch.open()) return std::fprintf(stderr, "start_up_bench: cannot open %s\n", rig->x().display().c_str()), 2;
    std::printf("start_up_bench: %s; %d starts of each, taking turns, after one unmeasured start of each\n",
                rig->where().c_str(), runs);
    std::vector<double> ours, minimal, outputAfterMap;
    for (int r = -1; r < runs; ++r) {
        for (const bool isOurs : {r % 2 == 0, r % 2 != 0}) {
            const auto start = startOnce(*rig, watch, isOurs, why);
            if (!start) {
                rig->keepFolder();
                return std::fprintf(stderr, "start_up_bench: %s (files kept in %s)\n", why.c_str(), rig->folder().c_str()), 2;
            }
            if (r < 0) continue;
            (isOurs ? ours : minimal).push_back(start->mappedMs);
            if (isOurs) outputAfterMap.push_back(start->outputAfterMapMs);
        }
    }

    const std::string figure = "start to the window mapped (ms)";
    bench::Report report("start_up_bench");
    bench::Row row(figure, "ours");
    row.value = bench::spreadOf(ours);
    row.note = bench::format("its output opened %.0f ms after the map (median)", bench::spreadOf(outputAfterMap).median);
    report.add(row);
    bench::Row anchor(figure, "an empty QWidget of the same size");
    anchor.value = bench::spreadOf(minimal);
    const double ratio = row.value.median / anchor.value.median;
    anchor.ratio = bench::format("%.2fx", ratio);
    anchor.target = bench::format("<= %.1fx", kTargetRatio);
    anchor.verdict = ratio <= kTargetRatio ? bench::Verdict::Met : bench::Verdict::Missed;
    anchor.note = std::to_string(bench::kMinimalWindowWidth) + " x " + std::to_string(bench::kMinimalWindowHeight) +
                  " pixels, the window's own size";
    report.add(anchor);
    if (!report.finish()) return 2;
    return report.missed() ? 1 : 0;
}
