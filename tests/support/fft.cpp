/*
 * Puts the values in bit-reversed order, then joins transforms of length 2, 4, 8 and so on up to
 * n, in place. A forward and an inverse pass together give the input times n.
 */
#include "tests/support/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace turnova::test {

void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    // j counts with its bits reversed: for n = 8, index 1 pairs with 4 and 3 with 6. The test i <
    // j swaps a pair once, not back again.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> twiddles;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(len);
        twiddles.resize(len / 2);
        for (std::size_t k = 0; k < len / 2; ++k) twiddles[k] = std::polar(1.0, angle * static_cast<double>(k));
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * twiddles[k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

}  // namespace turnova::test
