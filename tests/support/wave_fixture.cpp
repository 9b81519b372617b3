/*
 * Makes wave files for tests and takes their bytes apart again. writeWave leaves the encoding to
 * libsndfile, while pcmWaveHeader and writeRiff lay the bytes out by hand with put16 and put32, so
 * that a test can declare sizes its data does not match. riffChunksIn walks such bytes with
 * littleEndianAt and hands back offsets, not copies of the bodies. The functions share no state; a
 * FixtureDir owns the directory its files go into.
 */
#include "tests/support/wave_fixture.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/temporary_directory.h"

namespace turnova::test {

FixtureDir::FixtureDir() {
    std::string why;
    path_ = makeTemporaryDirectory("turnova-fixture", why);
    // Throwing here means the destructor does not run, so remove_all is not called with an empty
    // path.
    if (path_.empty()) throw std::runtime_error(why);
}

FixtureDir::~FixtureDir() {
    // The overload taking an error code reports a failed removal there; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool writeWave(const std::string& path, int sampleRate, int channels, const std::vector<float>& interleaved, int format) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format ? format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // libsndfile counts frames, one sample per channel: 6 samples in 2 channels are 3 frames. A
    // trailing partial frame is dropped.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    // sf_close stands first so that the file is closed even after a short write.
    return sf_close(f) == 0 && ok;
}

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> pcmFormatBody(int channels, int sampleRate, int bitsPerSample, int formatTag) {
    std::vector<std::uint8_t> b;
    // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * (31 / 8) = 6 bytes a frame, and
    // 12 bits take 2 bytes a sample.
    const int blockAlign = channels * ((bitsPerSample + 7) / 8);
    put16(b, static_cast<std::uint32_t>(formatTag));
    put16(b, static_cast<std::uint32_t>(channels));
    put32(b, static_cast<std::uint32_t>(sampleRate));
    put32(b, static_cast<std::uint32_t>(sampleRate * blockAlign));
    put16(b, static_cast<std::uint32_t>(blockAlign));
    put16(b, static_cast<std::uint32_t>(bitsPerSample));
    return b;
}

void putLittleEndian(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

std::string pcmWaveHeader(int channels, int sampleRate, int bitsPerSample, std::int64_t dataBytes) {
    const std::vector<std::uint8_t> format = pcmFormatBody(channels, sampleRate, bitsPerSample);
    std::vector<std::uint8_t> head;
    const auto id = [&](const char* four) { head.insert(head.end(), four, four + 4); };
    id("RIFF");
    // The RIFF size counts what follows it: the form type, two 8-byte chunk headers, the 16-byte
    // format body and the samples. 1000 bytes of samples give 1036.
    put32(head, static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + static_cast<std::uint64_t>(dataBytes)));
    id("WAVE");
    id("fmt ");
    put32(head, static_cast<std::uint32_t>(format.size()));
    head.insert(head.end(), format.begin(), format.end());
    id("data");
    put32(head, static_cast<std::uint32_t>(dataBytes));
    return {head.begin(), head.end()};
}

std::vector<std::uint8_t> int16Body(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b;
    for (std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

std::uint64_t littleEndianAt(const char* at, int bytes) {
    std::uint64_t v = 0;
    // Starts from the last, most significant byte. Without the unsigned cast a byte of 0x80 or
    // more could be sign-extended and set all the bits above it.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(at[i]);
    return v;
}

std::optional<std::vector<FoundChunk>> riffChunksIn(const std::string& bytes) {
    if (bytes.size() < 12 || (bytes.compare(0, 4, "RIFF") != 0 && bytes.compare(0, 4, "RF64") != 0) ||
        bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    std::vector<FoundChunk> chunks;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        FoundChunk c{bytes.substr(at, 4), at + 8, littleEndianAt(&bytes[at + 4], 4)};
        // Chunks start at even offsets: a body at 20 declaring 5 bytes puts the next header at 26.
        // This has to be worked out before c is moved from.
        at = c.body + c.declared + (c.declared & 1);
        chunks.push_back(std::move(c));
    }
    return chunks;
}

bool writeRiff(const std::string& path, const std::vector<RiffChunk>& chunks, const std::string& riffId) {
    std::vector<std::uint8_t> body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        // Only the declared number changes; the bytes written and the padding below follow the
        // real body.
        put32(body, static_cast<std::uint32_t>(c.declaredSize >= 0 ? c.declaredSize : static_cast<std::int64_t>(c.body.size())));
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2) body.push_back(0);
    }
    std::vector<std::uint8_t> file(riffId.begin(), riffId.end());
    // RF64 sets this field to all ones and keeps the real size in a ds64 chunk, which the caller
    // has to supply among the chunks.
    put32(file, riffId == "RF64" ? 0xFFFFFFFFu : static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// The first reads of a freshly made hole can hold their core long enough for a sound server's
// real-time thread woken there to run dry (docs/measurements.md); later reads do not.
bool readThrough(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> piece(std::size_t{8} << 20);
    ssize_t n = 0;
    // Ends at 0, the end of the file, or at -1, an error; the return below tells the two apart.
    for (off_t at = 0; (n = ::pread(fd, piece.data(), piece.size(), at)) > 0; at += n) {
    }
    return ::close(fd) == 0 && n == 0;
}

std::int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::int64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return -1;
}

}  // namespace turnova::test
