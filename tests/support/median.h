#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace turnova::test {

// The middle of the figures (the mean of the two middle ones when there is an even number of
// them); not a number when there are none.
inline double median(std::vector<double> figures) {
    if (figures.empty()) return NAN;
    std::sort(figures.begin(), figures.end());
    const std::size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

}  // namespace turnova::test
