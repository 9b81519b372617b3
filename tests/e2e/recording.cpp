/*
 * Loads a wave file into one float vector per channel and takes measurements from them. A finished
 * file is decoded by libsndfile, while one still being written is walked chunk by chunk by hand,
 * because its header cannot be relied on for the length of the samples. The measurements work in
 * frames and clamp their upper bound to what was recorded, so a range past the end shrinks or
 * yields 0.
 */
#include "tests/e2e/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/wave_fixture.h"

namespace turnova::test {

Recording Recording::read(const std::string& path, std::string& why) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Recording r;
    if (!file) {
        why = path + ": " + sf_strerror(nullptr);
        return r;
    }
    // Samples come interleaved, so the buffer needs frames times channels, while `got` counts
    // frames and may fall below the header's number.
    std::vector<float> all(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    r.rate = info.samplerate;
    for (sf_count_t i = 0; i < got; ++i) {
        r.left.push_back(all[i * info.channels]);
        // A mono file has its single channel copied to the right as well.
        r.right.push_back(all[i * info.channels + (info.channels > 1 ? 1 : 0)]);
    }
    return r;
}

Recording Recording::readSoFar(const std::string& path, std::string& why) {
    constexpr std::uint16_t kIeeeFloat = 3;  // the 'fmt ' chunk's format tag
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording r;
    const auto chunks = riffChunksIn(bytes);
    if (!chunks) {
        why = path + ": not a wave file (yet)";
        return r;
    }
    int channels = 0;
    for (const FoundChunk& chunk : *chunks) {
        const std::size_t body = chunk.body;
        if (chunk.id == "fmt " && body + 16 <= bytes.size()) {
            const auto tag = littleEndianAt(&bytes[body], 2);
            channels = static_cast<int>(littleEndianAt(&bytes[body + 2], 2));
            const auto bits = littleEndianAt(&bytes[body + 14], 2);
            if (tag != kIeeeFloat || bits != 32 || channels < 1) {
                why = path + ": not 32-bit float samples";
                return r;
            }
            r.rate = static_cast<int>(littleEndianAt(&bytes[body + 4], 4));
        } else if (chunk.id == "data") {
            // Without a 'fmt ' chunk before it the frame size is unknown, so the search ends as
            // "no samples yet".
            if (channels == 0) break;
            const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels);
            // The division drops a frame still half written: 8004 bytes of stereo, at 8 bytes a
            // frame, give 1000 frames.
            const std::size_t frames = (bytes.size() - body) / frameBytes;
            r.left.resize(frames);
            r.right.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                const char* frame = &bytes[body + i * frameBytes];
                // Little-endian, as RIFF is and as this machine is.
                std::memcpy(&r.left[i], frame, sizeof(float));
                std::memcpy(&r.right[i], frame + (channels > 1 ? sizeof(float) : 0), sizeof(float));
            }
            return r;
        }
    }
    why = path + ": no samples yet";
    // A fresh object, since `r` may already carry a rate from 'fmt ' and failure must leave rate
    // 0.
    return Recording{};
}

std::size_t Recording::at(double seconds) const {
    // Negative times are raised to 0 before the cast, as converting a negative double to an
    // unsigned type is undefined.
    return std::min(frames(), static_cast<std::size_t>(std::max(0.0, seconds) * rate));
}

double Recording::rms(int channel, std::size_t from, std::size_t to) const {
    const auto& s = channel == 0 ? left : right;
    to = std::min(to, s.size());
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double{s[i]} * s[i];
    return std::sqrt(sum / double(to - from));
}

std::size_t Recording::onset(double threshold) const {
    const std::size_t window = std::max<std::size_t>(1, rate / 100);
    // At 44100 Hz the window is 441 frames and the step 111, so the result is about 2.5 ms coarse;
    // the + 1 keeps the step above zero at tiny rates. The threshold is held against the sum of
    // both channels' RMS.
    for (std::size_t i = 0; i + window <= frames(); i += window / 4 + 1)
        if (rms(0, i, i + window) + rms(1, i, i + window) > threshold) return i;
    return frames();
}

std::size_t Recording::soundEnd(double threshold) const {
    for (std::size_t i = frames(); i > 0; --i)
        if (std::abs(left[i - 1]) > threshold || std::abs(right[i - 1]) > threshold) return i;
    return 0;
}

double Recording::toneFrequency(std::size_t from, std::size_t to) const {
    to = std::min(to, frames());
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (left[i - 1] < 0 && left[i] >= 0) {
            // Interpolates between the two samples: -0.25 at frame 10 and 0.75 at frame 11 cross
            // at 10.25. The strict < 0 above keeps the divisor from being zero.
            const double t = double(i - 1) + left[i - 1] / double(left[i - 1] - left[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods: 11 of them spread over 441 frames at 44100 Hz make 1000
    // Hz.
    return (crossings - 1) * double(rate) / (last - first);
}

double Recording::autocorrelation(std::size_t from, std::size_t to, std::size_t lag) const {
    to = std::min(to, frames());
    if (from + lag >= to) return 0;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = from; i + lag < to; ++i) {
        const double a = left[i] + right[i];
        const double b = left[i + lag] + right[i + lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    // Dividing by both stretches' energy makes the result independent of level; silence in either
    // gives 0 instead of a division by zero.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The floor keeps a ratio of 0 finite, at -240 dB.
double decibels(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

}  // namespace turnova::test
