// Prints the rows that the benchmark programs wrote (tab-separated, one file) as one table, and
// says how many targets were met and missed. Exits 1 when any was missed, 2 when the file cannot
// be read or holds a line that is not a row.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_table ROWS-FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "bench_table: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<turnova::bench::TableRow> rows;
    std::string line;
    int met = 0, missed = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        auto row = turnova::bench::fromTsv(line);
        if (!row) {
            std::fprintf(stderr, "bench_table: %s:%d is not a row\n", argv[1], number);
            return 2;
        }
        met += row->verdict == "met";
        missed += row->verdict == "missed";
        rows.push_back(*row);
    }
    std::fputs(turnova::bench::renderTable(rows).c_str(), stdout);
    std::printf("%d met, %d missed\n", met, missed);
    return missed ? 1 : 0;
}
