/*
 * Builds Kaiser-windowed sinc low-pass kernels ahead of time and picks one by resampling ratio.
 * The constructor calls build for ratio 1, then for steps of an eighth of an octave until the
 * requested maximum is covered. forRatio turns a ratio back into an index with a logarithm, so
 * both must keep the same spacing and ascending order.
 */
#include "platform/sound/mixing/sinc_table.h"

#include <algorithm>
#include <cmath>

namespace turnova::sound {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sums the power series of I0, each term being the last times (x / 2k)^2, until a term no longer
// matters in a double.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

SincTable build(double maxRatio) {
    SincTable t;
    t.maxRatio = maxRatio;
    const double scale = std::max(1.0, maxRatio);
    const int multiple = SincTable::kTapMultiple;
    // Rounded up to whole vectors: at a ratio of 2^(1/8), about 1.09, 70 taps become 72.
    t.taps = (static_cast<int>(std::ceil(SincTableSet::kBaseTaps * scale)) + multiple - 1) / multiple * multiple;
    t.phases = 1 << SincTableSet::kPhaseBits;
    const double bandwidth = 2.0 * SincTableSet::kCutoff / scale;  // of the source rate
    const double half = t.taps / 2.0;
    const double norm = besselI0(SincTableSet::kKaiserBeta);

    t.rows.resize(static_cast<std::size_t>(t.phases + 1) * static_cast<std::size_t>(t.taps));
    std::vector<double> c(static_cast<std::size_t>(t.taps));
    for (int p = 0; p <= t.phases; ++p) {
        const double fraction = static_cast<double>(p) / t.phases;
        double sum = 0.0;
        for (int k = 0; k < t.taps; ++k) {
            // Tap k weighs source frame (base + k) for a position `fraction` past frame
            // base + taps/2 - 1.
            const double tau = fraction + half - 1.0 - k;
            const double x = tau / half;
            double w = 0.0;
            if (std::abs(x) < 1.0) w = besselI0(SincTableSet::kKaiserBeta * std::sqrt(1.0 - x * x)) / norm;
            const double arg = kPi * bandwidth * tau;
            // At the kernel's centre tau is exactly 0 and the quotient would be 0 / 0.
            const double sinc = tau == 0.0 ? 1.0 : std::sin(arg) / arg;
            c[static_cast<std::size_t>(k)] = bandwidth * sinc * w;
            sum += c[static_cast<std::size_t>(k)];
        }
        // Unity gain at DC in every row, and so at every position between two rows.
        float* r = t.rows.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(t.taps);
        for (int k = 0; k < t.taps; ++k) r[k] = static_cast<float>(c[static_cast<std::size_t>(k)] / sum);
    }
    return t;
}

}  // namespace

SincTableSet::SincTableSet(double maxRatio) {
    tables_.push_back(build(1.0));
    for (int k = 1; tables_.back().maxRatio < maxRatio; ++k) tables_.push_back(build(std::exp2(k / 8.0)));
}

const SincTable& SincTableSet::forRatio(double ratio) const noexcept {
    if (ratio <= 1.0) return tables_.front();
    // 1.5 gives 4.68, so table 5, which serves up to 1.54. The 1e-9 stops rounding from pushing an
    // exact 2^(k/8) into the next table.
    auto k = static_cast<std::size_t>(std::ceil(8.0 * std::log2(ratio) - 1e-9));
    return tables_[std::min(k, tables_.size() - 1)];
}

}  // namespace turnova::sound
