#pragma once

#include <complex>
#include <vector>

namespace turnova::test {

// In-place radix-2 FFT; the size must be a power of two. The inverse is not scaled.
// Twiddles are computed directly, not by recurrence, so that spectra hold down to -140 dB.
void fft(std::vector<std::complex<double>>& a, bool inverse = false);

}  // namespace turnova::test
