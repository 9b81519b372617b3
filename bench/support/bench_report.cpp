/*
 * Holds the benchmarks' runs to chosen CPUs, reduces repeated runs to a spread, and turns the
 * collected rows into text. Report::finish() either renders that text as a table at once or
 * appends it to a shared file for a later joint table.
 */
#include "bench/support/bench_report.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/support/bench_table.h"

namespace turnova::bench {

int pinToOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Pid 0 means the calling thread; threads created later inherit its mask.
    if (sched_setaffinity(0, sizeof one, &one) != 0) return -1;
    return cpu;
}

bool pinThreadTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const int error = pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    // The pthread call returns its error instead of setting errno, so it is copied there for
    // callers to read as after pinToOneCore().
    if (error != 0) errno = error;
    return error == 0;
}

int anotherCpu(int besides) {
    // The process's mask was narrowed to one core by pinToOneCore(); what the machine offers is
    // every online CPU.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Gives CPU 0, or 1 when `besides` is 0. If sysconf fails with -1 the loop never runs.
    for (long c = 0; c < online; ++c)
        if (c != besides) return static_cast<int>(c);
    return -1;
}

Spread spreadOf(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    if (n == 0) return {};
    // An even count takes the mean of the middle two: 1, 2, 3, 10 gives a median of 2.5.
    return {runs.front(), n % 2 ? runs[n / 2] : 0.5 * (runs[n / 2 - 1] + runs[n / 2]), runs.back()};
}

std::string format(const char* printfPattern, double value) {
    // The first pass only measures the length; a formatting error is negative and becomes an empty
    // string.
    const int n = std::snprintf(nullptr, 0, printfPattern, value);
    std::string text(static_cast<std::size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, printfPattern, value);
    return text;
}

bool Report::finish() const {
    std::vector<TableRow> table;
    for (const Row& r : rows_) {
        TableRow t;
        t.program = program_;
        t.figure = r.figure;
        t.arm = r.arm;
        // An unmeasured row keeps these three texts empty, which renderTable() shows as dashes.
        if (r.measured) {
            t.min = format(r.format.c_str(), r.value.min);
            t.median = format(r.format.c_str(), r.value.median);
            t.max = format(r.format.c_str(), r.value.max);
        }
        t.ratio = r.ratio;
        t.target = r.target;
        t.verdict = r.verdict == Verdict::Met ? "met" : r.verdict == Verdict::Missed ? "missed" : "";
        t.note = r.note;
        table.push_back(t);
    }
    const char* path = std::getenv("TURNOVA_BENCH_ROWS");
    if (!path || !*path) {
        std::fputs(renderTable(table).c_str(), stdout);
        std::fflush(stdout);
        return true;
    }
    std::ofstream out(path, std::ios::app);
    for (const TableRow& t : table) out << toTsv(t) << '\n';
    // Flushing before the state is tested lets a failed write of buffered lines show in the
    // result.
    out.flush();
    return static_cast<bool>(out);
}

bool Report::missed() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.verdict == Verdict::Missed; });
}

}  // namespace turnova::bench
