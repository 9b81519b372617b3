#pragma once

#include <cstdint>

namespace turnova::sound {

// Bytes from the buffer's start, in the file's own frame layout (channels x bytes per sample).
// 64-bit so that files past 2 GiB work.
struct CursorPair {
    std::int64_t play = 0;   // bytes; the frame being heard now
    std::int64_t write = 0;  // bytes; the first frame the mixer has not yet consumed
};

constexpr std::int32_t kVolumeMin = -10000;  // hundredths of a decibel; silence
constexpr std::int32_t kVolumeMax = 0;
constexpr std::int32_t kPanMin = -10000;     // hundredths of a decibel; left only
constexpr std::int32_t kPanMax = 10000;      // right only
constexpr std::int32_t kFrequencyMin = 100;  // samples per second
constexpr std::int32_t kFrequencyMax = 100000;

// One whole wave file in memory, played by the mixer as one voice. Its samples may still be
// loading: a position not yet loaded plays as silence until the load has passed it.
// Every member is event thread only and never blocks on the audio thread.
// Out-of-range values are clamped; the value set (after clamping) is the value read back.
class SoundBuffer {
public:
    virtual ~SoundBuffer() = default;

    // Plays once from the current position to the end, then stops by itself.
    virtual void play() = 0;
    // Silence; the position is kept.
    virtual void stop() = 0;
    // Aligned down to a frame; before 0 becomes 0, past the end becomes the end.
    // Takes effect from the mixer's next block; the last of several wins.
    virtual void setPosition(std::int64_t bytes) = 0;
    virtual CursorPair cursors() const = 0;
    virtual bool playing() const = 0;

    virtual std::int32_t volume() const = 0;  // hundredths of a decibel, -10000..0
    virtual void setVolume(std::int32_t hundredthsDb) = 0;
    virtual std::int32_t pan() const = 0;     // hundredths of a decibel, -10000..10000
    virtual void setPan(std::int32_t hundredthsDb) = 0;
    virtual std::int32_t frequency() const = 0;  // samples per second, 100..100000
    virtual void setFrequency(std::int32_t samplesPerSec) = 0;
    // Samples per second of the file itself: the frequency that plays it at its own pitch, and
    // the one a new buffer starts at.
    virtual std::int32_t fileFrequency() const = 0;

    virtual std::int64_t sizeBytes() const = 0;  // bytes of sample data in the file's layout
    // Whether the samples are still being loaded, and how far they have come (bytes in the file's
    // layout, from the start; sizeBytes() once whole). A load that failed part-way is over, short.
    virtual bool loading() const = 0;
    virtual std::int64_t loadedBytes() const = 0;
};

}  // namespace turnova::sound
