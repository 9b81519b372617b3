#pragma once

#include <cstdint>
#include <vector>

namespace turnova::sound {

// A polyphase windowed-sinc (Kaiser) low-pass kernel for one range of resampling ratios.
// Row p holds the taps for a source position p / phases past a frame, followed by the
// difference to row p + 1, so that the taps between two rows are interpolated linearly.
// Immutable once built: the audio thread reads it.
struct SincTable {
    double maxRatio = 1.0;   // source frames per output frame this table serves, at most
    int taps = 0;            // multiple of 4
    int phases = 0;          // rows per source frame
    std::vector<float> rows; // phases x (taps coefficients, taps differences)

    const float* row(int phase) const { return rows.data() + static_cast<std::size_t>(phase) * 2 * taps; }
};

// The kernels for every ratio an output rate needs: one for ratios up to 1 (cut-off at the
// source's Nyquist frequency) and one per eighth of an octave above, whose cut-off follows the
// output's Nyquist frequency so that nothing folds back.
class SincTableSet {
public:
    static constexpr int kBaseTaps = 32;     // taps at ratios up to 1
    static constexpr int kPhaseBits = 7;     // 128 rows per source frame
    static constexpr double kCutoff = 0.47;  // of the source rate, at ratios up to 1

    // Builds tables for ratios up to maxRatio. Event thread only (allocates).
    explicit SincTableSet(double maxRatio);

    // Audio thread; wait-free. The table for a ratio (source frames per output frame).
    const SincTable& forRatio(double ratio) const;
    // Largest number of taps of any table, for sizing margins.
    int maxTaps() const { return maxTaps_; }

private:
    std::vector<SincTable> tables_;  // ascending maxRatio
    int maxTaps_ = 0;
};

}  // namespace turnova::sound
