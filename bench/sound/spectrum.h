#pragma once

#include <cstddef>
#include <vector>

namespace turnova::bench {

// The power spectrum of n samples (a power of two) under a 7-term Blackman-Harris window, whose
// side lobes lie about 180 dB down: what it shows at -150 dB is the signal's, not the window's.
class Spectrum {
public:
    Spectrum(const std::vector<float>& samples, std::size_t from, std::size_t n);

    // Bin of a frequency, for a signal at `rate` samples per second.
    std::size_t binOf(double hz, double rate) const;
    // Amplitude (1 = a full-scale sine) of the component around `bin`, from the power in its
    // main lobe, so that it holds wherever between two bins the frequency falls.
    double amplitudeAt(std::size_t bin) const;
    // Amplitude of the largest component outside the main lobe around `excluded` (or anywhere,
    // when `excluded` is past the spectrum's end).
    double largestBesides(std::size_t excluded) const;

    // Bins on each side of a component's centre that its main lobe covers: the window's 7 terms
    // put its first nulls 7 bins out, and a frequency between bins moves them one bin further.
    static constexpr std::size_t kLobeBins = 8;

private:
    double amplitudeOf(double lobePower) const;

    std::size_t n_;
    double windowPower_ = 0;      // sum of the window's squares
    std::vector<double> power_;   // bins 0..n/2
};

// The 7-term Blackman-Harris window at sample i of n: its side lobes lie about 180 dB down.
double blackmanHarris7(std::size_t i, std::size_t n);

// dB of an amplitude ratio, with silence at -400.
double decibels(double ratio);

}  // namespace turnova::bench
