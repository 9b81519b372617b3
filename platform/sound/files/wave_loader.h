#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/wave_cache.h"
#include "platform/sound/samples/wave_data.h"

namespace turnova::sound {

// The samples of one opened wave file, decoded into its wave's memory a piece at a time, each
// piece moving the wave's load frontier on. Holds the wave only weakly: once every buffer of it
// is gone, the next piece finds it released and the decoder has nothing left to do.
// One thread at a time (the loader thread, or the one that opened the file); never the audio thread.
class SampleDecoder {
public:
    struct Source;  // the open file and how its samples are read
    SampleDecoder(std::unique_ptr<Source> source, const std::shared_ptr<WaveData>& wave);
    ~SampleDecoder();
    SampleDecoder(const SampleDecoder&) = delete;
    SampleDecoder& operator=(const SampleDecoder&) = delete;

    enum class Step {
        More,      // a piece decoded; more to come
        Whole,     // the last piece decoded
        Released,  // nobody holds the wave any more: nothing was read
        Failed,    // the file could not be read on (failure() says why); the frames before stay
    };
    // Reads and converts the next piece (1 MiB of sample memory at most).
    Step decodePiece();
    // After Failed: the message, naming the file and the reason.
    const std::string& failure() const { return failure_; }
    // Bytes of sample memory still to be written; 0 once the load is over, whichever way.
    std::int64_t bytesToGo() const;

private:
    std::unique_ptr<Source> source_;
    std::weak_ptr<WaveData> wave_;
    std::string failure_;
    bool over_ = false;
};

struct OpenedWave {
    std::shared_ptr<const WaveData> wave;
    std::unique_ptr<SampleDecoder> decoder;  // null when the cache gave the samples (whole or still loading)
};

// Opens a wave file and checks everything about it that a header tells, the memory it needs
// among it, and maps that memory; reads no sample. The wave's frontier is at 0 until its decoder runs.
// Accepts RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and RF64 with 8, 16, 24, 32-bit integer or 32,
// 64-bit float samples, mono or stereo, sample rate 100..100000 Hz. Refuses anything but a
// regular file (without waiting on a FIFO or a device), compressed encodings, other containers,
// more channels, inconsistent headers, files without samples, and files whose samples would not
// fit in the memory the program may still take, less `reservedBytes` that loads under way have
// yet to take. A data chunk that runs past the end of the file plays the frames there are, said
// once on stderr; non-finite float samples become silence, said once on stderr when decoded.
// With a cache, a file unchanged since it was opened (and whose samples are still held, whole or
// loading) gives the same wave; what is opened is remembered there. `root` prefixes the system
// files that tell the memory left (tests only; see readMemoryBudget).
// Event thread only. Throws SoundError naming the file and the reason; nothing is kept then.
OpenedWave openWaveFile(const std::string& path, WaveCache* cache = nullptr, const std::string& root = "",
                        std::int64_t reservedBytes = 0);

// openWaveFile, then every piece decoded before it returns. Throws SoundError as openWaveFile
// does, and with the decoder's failure when the samples cannot be read to the end.
// Not the audio thread (may take long); for tests, benchmarks and offline systems.
std::shared_ptr<const WaveData> loadWaveFile(const std::string& path, WaveCache* cache = nullptr,
                                             const std::string& root = "");

}  // namespace turnova::sound
