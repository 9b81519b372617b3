#pragma once

// Numbers taken off a recording of the sound server's monitor.

#include <cstdint>
#include <string>
#include <vector>

namespace turnova::test {

struct Recording {
    int rate = 0;                // samples per second
    std::vector<float> left;     // one sample per frame
    std::vector<float> right;

    // Empty (rate 0) with why set when the file cannot be read.
    static Recording read(const std::string& path, std::string& why);
    // What a recorder still writing `path` has written so far: the header's sizes are not
    // filled in until it ends, so the samples are taken up to the file's end, in whole frames.
    // 32-bit float only, as the sound server's recorder writes it. Empty with why set otherwise.
    static Recording readSoFar(const std::string& path, std::string& why);
    std::size_t frames() const { return left.size(); }
    std::size_t at(double seconds) const;
    // Root mean square over [from, to) in frames, of one channel (0 left, 1 right).
    double rms(int channel, std::size_t from, std::size_t to) const;
    // The first frame from which the sound stays above `threshold` for 10 ms; frames() if none.
    std::size_t onset(double threshold = 1e-3) const;
    // One past the last frame where either channel's sample is above `threshold` in size; 0 if none.
    std::size_t soundEnd(double threshold = 1e-3) const;
    // Frequency of a steady tone over [from, to), from the left channel's rising zero crossings.
    double toneFrequency(std::size_t from, std::size_t to) const;
    // Normalised autocorrelation of the mono mix over [from, to) at `lag` frames.
    double autocorrelation(std::size_t from, std::size_t to, std::size_t lag) const;
};

double decibels(double ratio);

}  // namespace turnova::test
