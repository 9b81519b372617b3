#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace turnova::sound {

// Memory for the kernels' rows, aligned to a cache line so that no vector load of a row splits
// across two lines.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
    template <typename U>
    bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

// A polyphase windowed-sinc (Kaiser) low-pass kernel for one range of resampling ratios.
// Row p holds the taps for a source position p / phases past a frame; row phases is row 0
// moved on by one frame, so that the taps for any position between rows p and p + 1 are
// interpolated linearly from two neighbouring rows. Immutable once built: the audio thread
// reads it.
struct SincTable {
    double maxRatio = 1.0;  // source frames per output frame this table serves, at most
    int taps = 0;           // a multiple of kTapMultiple
    int phases = 0;         // rows per source frame
    std::vector<float, CacheLineAllocator<float>> rows;  // (phases + 1) x taps

    // Taps come in whole 8-float vectors (a 256-bit register), so that no loop needs a tail;
    // a row is then a whole number of 32-byte halves of a cache line.
    static constexpr int kTapMultiple = 8;

    const float* row(int phase) const { return rows.data() + static_cast<std::size_t>(phase) * static_cast<std::size_t>(taps); }
};

// The kernels for every ratio an output rate needs: one for ratios up to 1, whose cut-off lies
// at the source's Nyquist frequency, and one per eighth of an octave above, whose cut-off
// follows the output's Nyquist frequency so that nothing folds back.
class SincTableSet {
public:
    // Taps at ratios up to 1. With kKaiserBeta they give a transition band of 0.12 of the lower
    // of the two rates, about 0.43 to 0.55 of it.
    static constexpr int kBaseTaps = 64;
    // 256 rows per source frame: linear interpolation between rows then leaves its own images
    // of a tone at f (of the source rate) (f / 256)^2 below it, 111 dB at the passband's edge.
    static constexpr int kPhaseBits = 8;
    // The -6 dB point, of the lower rate: just below half of it, so that what folds back from
    // above half the output's rate lands above the passband, in the transition band.
    static constexpr double kCutoff = 0.49;
    // About 115 dB of stop-band attenuation (Kaiser's formula, beta = 0.1102 (A - 8.7)): the
    // target of 100 dB, with room for the float coefficients and the interpolation.
    static constexpr double kKaiserBeta = 11.7;

    // Builds tables for ratios up to maxRatio. Event thread only (allocates).
    explicit SincTableSet(double maxRatio);

    // Audio thread; wait-free. The table for a ratio (source frames per output frame).
    const SincTable& forRatio(double ratio) const noexcept;

private:
    std::vector<SincTable> tables_;  // ascending maxRatio
};

}  // namespace turnova::sound
