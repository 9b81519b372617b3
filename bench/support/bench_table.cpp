/*
 * Carries table rows between programs as tab-separated lines and lays them out as an aligned
 * table. toTsv() and fromTsv() share one field order and one field count, while renderTable()
 * makes a first pass over the rows for the column widths and a second to print them grouped by
 * figure.
 */
#include "bench/support/bench_table.h"

#include <algorithm>
#include <sstream>

namespace turnova::bench {

namespace {

// A tab or line break left inside a field would shift the fields or split the row when it is read
// back.
std::string clean(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return s;
}

constexpr int kFields = 10;

}  // namespace

std::string toTsv(const TableRow& r) {
    // This order must match both the members of TableRow and the initializer in fromTsv(); a new
    // field also needs kFields raised.
    const std::string fields[kFields] = {r.program, r.figure, r.arm,    r.min,     r.median,
                                         r.max,     r.ratio,  r.target, r.verdict, r.note};
    std::string line;
    for (int i = 0; i < kFields; ++i) line += (i ? "\t" : "") + clean(fields[i]);
    return line;
}

std::optional<TableRow> fromTsv(const std::string& line) {
    std::vector<std::string> f;
    std::size_t from = 0;
    // Empty fields survive the split, so an unmeasured row still yields ten. An empty line yields
    // one field and is refused.
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    if (f.size() != kFields) return std::nullopt;
    return TableRow{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
}

std::string renderTable(const std::vector<TableRow>& rows) {
    std::vector<std::string> figures;
    // Rows of one figure come together here even when they are apart in the input or come from
    // different programs.
    for (const TableRow& r : rows)
        if (std::find(figures.begin(), figures.end(), r.figure) == figures.end()) figures.push_back(r.figure);

    const std::string headings[] = {"arm", "min", "median", "max", "ratio", "target", "verdict"};
    std::size_t width[7];
    for (int i = 0; i < 7; ++i) width[i] = headings[i].size();
    for (const TableRow& r : rows) {
        const std::string* cells[] = {&r.arm, &r.min, &r.median, &r.max, &r.ratio, &r.target, &r.verdict};
        // The extra 2 is the indent put before each arm's name below.
        for (int i = 0; i < 7; ++i) width[i] = std::max(width[i], cells[i]->size() + (i == 0 ? 2 : 0));
    }
    std::ostringstream out;
    auto line = [&](const std::string* cells) {
        for (int i = 0; i < 7; ++i) {
            const std::string& c = cells[i];
            // The min keeps the unsigned subtraction from wrapping should a cell be wider than its
            // column.
            const std::string pad(width[i] - std::min(width[i], c.size()), ' ');
            if (i == 0) out << c << pad;           // names to the left
            else out << "  " << pad << c;          // figures to the right
        }
    };
    const std::string heading[] = {headings[0], headings[1], headings[2], headings[3],
                                   headings[4], headings[5], headings[6]};
    line(heading);
    out << '\n';
    for (const std::string& figure : figures) {
        out << figure << '\n';
        for (const TableRow& r : rows) {
            if (r.figure != figure) continue;
            const bool measured = !r.median.empty();
            const std::string cells[] = {"  " + r.arm, measured ? r.min : "-", measured ? r.median : "-",
                                         measured ? r.max : "-", r.ratio, r.target, r.verdict};
            line(cells);
            // The note follows the last column, so its length does not affect the widths.
            if (!r.note.empty()) out << "  (" << r.note << ")";
            out << '\n';
        }
    }
    out << "min, median, max: of the runs; ratio: ours against the anchor (x: ours' median over the anchor's;\n"
           "dB: how far ours is better or worse); a target without a ratio holds ours itself\n";
    return out.str();
}

}  // namespace turnova::bench
