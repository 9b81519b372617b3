/*
 * Measures how strong individual sine components are in a block of samples. The constructor
 * windows the block, runs the FFT and keeps the squared magnitudes plus the window's own power.
 * Both amplitude queries then add up bins over a lobe's width and pass the sum to amplitudeOf,
 * which uses that window power to undo the scaling.
 */
#include "bench/sound/spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "tests/support/fft.h"

namespace turnova::bench {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The 7-term Blackman-Harris window's terms (Albrecht, "A family of cosine-sum windows for
// high-resolution measurements", ICASSP 2001): highest side lobe about -180 dB.
constexpr double kWindowTerms[] = {0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                   0.01081174209837, -0.00077658482522, 0.00001388721735};

}  // namespace

double blackmanHarris7(std::size_t i, std::size_t n) {
    // Dividing by n rather than n - 1 makes the window periodic: it peaks at i = n / 2, and its
    // near-zero start is not repeated at the end.
    const double x = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
    double w = 0;
    for (std::size_t k = 0; k < std::size(kWindowTerms); ++k) w += kWindowTerms[k] * std::cos(static_cast<double>(k) * x);
    return w;
}

// The caller must ensure that samples holds at least from + n values, as nothing here checks it.
// Real input gives a mirrored spectrum, so bins 0 to n / 2 are enough.
Spectrum::Spectrum(const std::vector<float>& samples, std::size_t from, std::size_t n) : n_(n), power_(n / 2 + 1) {
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = blackmanHarris7(i, n);
        a[i] = static_cast<double>(samples[from + i]) * w;
        windowPower_ += w * w;
    }
    test::fft(a);
    for (std::size_t k = 0; k <= n / 2; ++k) power_[k] = std::norm(a[k]);
}

std::size_t Spectrum::binOf(double hz, double rate) const {
    // Rounds to the nearest bin: 1000 Hz at 48000 samples per second with n = 65536 gives 1365.33,
    // so bin 1365.
    return static_cast<std::size_t>(std::lround(hz * static_cast<double>(n_) / rate));
}

double Spectrum::amplitudeOf(double lobePower) const {
    // A sine of amplitude A puts n * A^2 / 4 * sum(w^2) into the bins of one side.
    return 2.0 * std::sqrt(lobePower / (static_cast<double>(n_) * windowPower_));
}

double Spectrum::amplitudeAt(std::size_t bin) const {
    // Avoids unsigned wrap-around near bin 0: bin 5 sums bins 0 to 13.
    const std::size_t lo = bin > kLobeBins ? bin - kLobeBins : 0;
    const std::size_t hi = std::min(bin + kLobeBins, power_.size() - 1);
    double sum = 0;
    for (std::size_t k = lo; k <= hi; ++k) sum += power_[k];
    return amplitudeOf(sum);
}

double Spectrum::largestBesides(std::size_t excluded) const {
    // Works on a copy, so the stored spectrum survives the zeroing.
    std::vector<double> p = power_;
    if (excluded < p.size()) {
        const std::size_t lo = excluded > kLobeBins ? excluded - kLobeBins : 0;
        const std::size_t hi = std::min(excluded + kLobeBins, p.size() - 1);
        std::fill(p.begin() + static_cast<std::ptrdiff_t>(lo), p.begin() + static_cast<std::ptrdiff_t>(hi) + 1, 0.0);
    }
    // The largest lobe-wide sum of what is left.
    const std::size_t width = 2 * kLobeBins + 1;
    double sum = 0, best = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        sum += p[k];
        // Keeps a running sum of the last 17 bins, dropping bin 0 when bin 17 enters.
        if (k >= width) sum -= p[k - width];
        best = std::max(best, sum);
    }
    return amplitudeOf(best);
}

// The test keeps log10 away from zero and negative ratios; 0.5 gives about -6.02.
double decibels(double ratio) { return ratio > 0 ? 20.0 * std::log10(ratio) : -400.0; }

}  // namespace turnova::bench
