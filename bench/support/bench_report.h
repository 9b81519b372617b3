#pragma once

#include <string>
#include <vector>

namespace turnova::bench {

// Pins the calling thread, and every thread it starts afterwards, to the CPU it runs on now, so
// that all the runs of a figure, ours and the anchors', share one core. The CPU, or -1 (errno
// says why). Call before starting any thread.
int pinToOneCore();
// Pins the calling thread alone to `cpu`. False (errno says why) when the system refuses.
bool pinThreadTo(int cpu);
// A CPU of this process's affinity other than `besides`, for a second thread; -1 when none.
int anotherCpu(int besides);

// The runs of one arm of one figure.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};
// Of at least one run.
Spread spreadOf(std::vector<double> runs);

enum class Verdict { None, Met, Missed };

// One line of the table: one arm (ours or an anchor) of one figure.
struct Row {
    Row() = default;
    Row(std::string figure_, std::string arm_) : figure(std::move(figure_)), arm(std::move(arm_)) {}

    std::string figure;     // what is measured and in what unit
    std::string arm;        // "ours" or the anchor's name
    bool measured = true;   // false: the arm could not do this work; `note` says why
    Spread value;
    std::string format = "%.1f";  // printf format of the three values
    std::string ratio;      // ours against this anchor, as text ("3.21x", "+12.0 dB")
    std::string target;     // what the ratio or the value must reach, as text
    Verdict verdict = Verdict::None;
    std::string note;       // a few words: why not measured, what the target is held against
};

// The rows of one benchmark program, printed as one table; or, when the environment names a
// file in TURNOVA_BENCH_ROWS, appended to it as tab-separated lines for scripts/bench, which
// prints the rows of every program as one table.
class Report {
public:
    explicit Report(std::string program) : program_(std::move(program)) {}
    void add(Row row) { rows_.push_back(std::move(row)); }
    // Prints the table or writes the rows out. False when the rows file cannot be written.
    bool finish() const;
    bool missed() const;

private:
    std::string program_;
    std::vector<Row> rows_;
};

// printf into a std::string.
std::string format(const char* printfPattern, double value);

}  // namespace turnova::bench
