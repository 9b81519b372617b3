#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// runCommand(), which the fixtures made with sox are made through.
#include "tests/support/child_process.h"

namespace turnova::test {

// A temporary directory for the fixtures one test makes, removed with everything in it at the
// end of the object's life. Any thread, one at a time.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes interleaved samples (-1..1) through libsndfile; `format` is a libsndfile format
// (default 16-bit PCM WAV). False when it cannot.
bool writeWave(const std::string& path, int sampleRate, int channels, const std::vector<float>& interleaved,
               int format = 0);

// One RIFF chunk for writeRiff: a four-character id and its body; odd bodies get a pad byte.
struct RiffChunk {
    std::string id;
    std::vector<std::uint8_t> body;
    std::int64_t declaredSize = -1;  // bytes; written instead of body.size() when >= 0 (a lying header)
};

// The body of a PCM 'fmt ' chunk.
std::vector<std::uint8_t> pcmFormatBody(int channels, int sampleRate, int bitsPerSample, int formatTag = 1);
// Appends the `bytes` low bytes of `v`, least significant first: a sample or a header field.
void putLittleEndian(std::string& s, std::uint64_t v, int bytes);
// The bytes before the samples of a canonical PCM wave file (RIFF, 'fmt ', then 'data' declaring
// `dataBytes`), for fixtures whose samples are written, or left a hole, by other means. Below
// 4 GiB of samples, as RIFF's sizes are.
std::string pcmWaveHeader(int channels, int sampleRate, int bitsPerSample, std::int64_t dataBytes);
// Little-endian 16-bit samples as a chunk body.
std::vector<std::uint8_t> int16Body(const std::vector<std::int16_t>& samples);

// Writes a RIFF file byte by byte: `riffId` ("RIFF" or "RF64"), the form type WAVE, the chunks
// in the order given. False when it cannot.
bool writeRiff(const std::string& path, const std::vector<RiffChunk>& chunks, const std::string& riffId = "RIFF");

// The value of `bytes` bytes at `at`, least significant first.
std::uint64_t littleEndianAt(const char* at, int bytes);

// A chunk found in a RIFF file's bytes: its id, the offset of its body, and the size its header
// declares (which may run past the bytes there are).
struct FoundChunk {
    std::string id;
    std::size_t body = 0;
    std::uint64_t declared = 0;  // bytes
};
// The chunks of a RIFF or RF64 WAVE file's bytes, in order, up to the last whole chunk header
// (the last may declare more than follows it). Nothing when the bytes do not begin as a WAVE file.
std::optional<std::vector<FoundChunk>> riffChunksIn(const std::string& bytes);

// Reads the file through once and throws the bytes away, so that the page cache holds it before
// the program under test loads it. False when it cannot be read to its end.
bool readThrough(const std::string& path);

// Bytes this process has read through system calls so far (rchar in /proc/self/io), or -1
// where the system does not say.
std::int64_t bytesReadSoFar();

}  // namespace turnova::test
