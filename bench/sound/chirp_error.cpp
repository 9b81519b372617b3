#include "bench/sound/chirp_error.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>

#include "bench/sound/spectrum.h"
#include "tests/support/fft.h"

namespace turnova::bench {

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

// Of the delay fit: the coarse search steps by this many frames and reads every kCoarseEvery-th
// frame; the fine one narrows to a thousandth of a frame.
constexpr int kCoarseStep = 2;
constexpr std::size_t kCoarseEvery = 16;
constexpr double kFineWidth = 1e-3;

// The phase at a fraction of a frame: cubic through the four frames around it (the phase is
// smooth; the cubic's error lies far below what is measured).
double phaseAt(const std::vector<double>& phase, double x) {
    const auto i = static_cast<std::ptrdiff_t>(std::floor(x));
    const double t = x - static_cast<double>(i);
    const auto at = [&](std::ptrdiff_t k) {
        return phase[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, static_cast<std::ptrdiff_t>(phase.size()) - 1))];
    };
    const double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
}

// The analytic signal: the negative frequencies taken out, the positive doubled.
std::vector<Complex> analytic(const std::vector<float>& x) {
    const std::size_t n = std::bit_ceil(x.size());
    std::vector<Complex> a(n);
    for (std::size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    test::fft(a);
    for (std::size_t k = 1; k < n / 2; ++k) a[k] *= 2.0;
    for (std::size_t k = n / 2 + 1; k < n; ++k) a[k] = 0.0;
    test::fft(a, true);
    for (Complex& v : a) v /= static_cast<double>(n);
    a.resize(x.size());
    return a;
}

// How well the chirp delayed by `delay` frames lines up with the output: the magnitude of their
// correlation over the window, every `every`-th frame.
double alignment(const std::vector<Complex>& z, const std::vector<double>& phase, double delay, std::size_t from,
                 std::size_t frames, std::size_t every) {
    Complex sum = 0;
    for (std::size_t n = from; n < from + frames; n += every)
        sum += z[n] * std::polar(1.0, -phaseAt(phase, static_cast<double>(n) - delay));
    return std::abs(sum);
}

}  // namespace

std::vector<double> chirpPhases(const Chirp& c, std::size_t frames) {
    std::vector<double> phase(frames);
    double position = c.startFrame;
    const std::size_t blocks = c.blockRatios.size();
    for (std::size_t n = 0; n < frames; ++n) {
        phase[n] = 2 * kPi * c.toneCyclesPerSourceFrame * position;
        const std::size_t k = std::min(n / static_cast<std::size_t>(c.blockFrames), blocks - 1);
        const double before = k > 0 ? c.blockRatios[k - 1] : c.blockRatios[0];
        const double j = static_cast<double>(n % static_cast<std::size_t>(c.blockFrames));
        position += before + (c.blockRatios[k] - before) * (j + 1) / c.blockFrames;
    }
    return phase;
}

double chirpErrorDbc(const std::vector<float>& output, const Chirp& chirp, std::size_t from, std::size_t frames) {
    const std::vector<double> phase = chirpPhases(chirp, output.size());
    // An output that starts or stops at full level leaks into its analytic signal far from the
    // edge: the ideal chirp itself, cut off so, read -81 dBc 12000 frames in, where the players
    // that fade in read lower. Tapered over the first and last half of the margins, it reads far
    // below any player here (the bench prints that floor beside them).
    std::vector<float> tapered = output;
    const std::size_t taper = std::min(from, tapered.size() - std::min(tapered.size(), from + frames)) / 2;
    for (std::size_t i = 0; i < taper; ++i) {
        const auto w = static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(taper)));
        tapered[i] *= w;
        tapered[tapered.size() - 1 - i] *= w;
    }
    const std::vector<Complex> z = analytic(tapered);

    double best = 0, bestScore = -1;
    for (int d = -16; d <= kLargestDelayFrames; d += kCoarseStep) {
        const double score = alignment(z, phase, d, from, frames, kCoarseEvery);
        if (score > bestScore) bestScore = score, best = d;
    }
    // Golden section over the coarse step either side, every frame read.
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double lo = best - kCoarseStep, hi = best + kCoarseStep;
    while (hi - lo > kFineWidth) {
        const double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
        if (alignment(z, phase, a, from, frames, 1) > alignment(z, phase, b, from, frames, 1))
            hi = b;
        else
            lo = a;
    }
    const double delay = (lo + hi) / 2;

    const std::size_t n = std::bit_ceil(frames);
    std::vector<Complex> envelope(n);
    for (std::size_t i = 0; i < frames; ++i) {
        // Side lobes 180 dB down: the envelope's steady part does not leak past kSlowHz.
        const double w = blackmanHarris7(i, frames);
        const std::size_t at = from + i;
        envelope[i] = w * z[at] * std::polar(1.0, -phaseAt(phase, static_cast<double>(at) - delay));
    }
    test::fft(envelope);
    double slow = 0, fast = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double bin = k <= n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n);
        const double hz = std::abs(bin) * chirp.outputRate / static_cast<double>(n);
        (hz <= kSlowHz ? slow : fast) += std::norm(envelope[k]);
    }
    return 10 * std::log10((fast + 1e-300) / slow);
}

}  // namespace turnova::bench
