#pragma once

#include <optional>
#include <string>
#include <vector>

namespace turnova::bench {

// One row of the table as text, the form in which the programs hand their rows to scripts/bench.
struct TableRow {
    std::string program;
    std::string figure;
    std::string arm;
    std::string min, median, max;  // empty: not measured
    std::string ratio;
    std::string target;
    std::string verdict;           // "met", "missed" or empty
    std::string note;
};

// One tab-separated line (tabs and line breaks inside a field become spaces), and back.
std::string toTsv(const TableRow& row);
std::optional<TableRow> fromTsv(const std::string& line);

// The rows as one table: each figure on a line of its own, in the order first met, and under it
// one line per arm with its runs' min, median and max, the ratio, the target and the verdict.
std::string renderTable(const std::vector<TableRow>& rows);

}  // namespace turnova::bench
