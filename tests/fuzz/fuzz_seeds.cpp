// Writes the fuzzer's seed corpus: a few milliseconds of a tone in every container and encoding
// the loader meets (RIFF, WAVE_FORMAT_EXTENSIBLE, RF64; integer, float and compressed; mono and
// stereo), and a float file holding NaN and infinities. Usage: fuzz_seeds <folder>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;    // samples per second: small files, quick runs
constexpr int kFrames = 40;    // 5 ms

struct Named {
    const char* name;
    int value;
};

// Container and encoding occupy separate bits of a libsndfile format, so main combines each pair
// with a plain OR.
constexpr Named kContainers[] = {{"riff", SF_FORMAT_WAV}, {"extensible", SF_FORMAT_WAVEX}, {"rf64", SF_FORMAT_RF64}};
constexpr Named kEncodings[] = {{"u8", SF_FORMAT_PCM_U8},        {"s16", SF_FORMAT_PCM_16},
                                {"s24", SF_FORMAT_PCM_24},       {"s32", SF_FORMAT_PCM_32},
                                {"f32", SF_FORMAT_FLOAT},        {"f64", SF_FORMAT_DOUBLE},
                                {"alaw", SF_FORMAT_ALAW},        {"ulaw", SF_FORMAT_ULAW},
                                {"ima", SF_FORMAT_IMA_ADPCM},    {"msadpcm", SF_FORMAT_MS_ADPCM},
                                {"gsm", SF_FORMAT_GSM610}};

// Writes kFrames frames and returns true only if all of them were taken. The samples are
// interleaved, so the vector must hold kFrames * channels values.
bool write(const std::string& path, int format, int channels, const std::vector<double>& samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    // The rate, channels and format must be filled in before this check. Unsupported pairs are
    // skipped without creating a file.
    if (!sf_format_check(&info)) return false;  // a combination libsndfile does not write
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    // Maps samples in -1..1 to the full range of the integer encodings.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Counts frames, not single values: a stereo file takes 80 doubles and still returns 40.
    const bool ok = sf_writef_double(file, samples.data(), kFrames) == kFrames;
    sf_close(file);
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    for (int channels : {1, 2}) {
        std::vector<double> tone(static_cast<std::size_t>(kFrames * channels));
        // The integer division gives both channels of a frame the same value: in stereo, samples 4
        // and 5 are both frame 2, at phase 0.7. A step of 0.35 radians at 8000 Hz is a tone of
        // about 446 Hz.
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(0.35 * static_cast<double>(i / channels));
        for (const Named& container : kContainers)
            for (const Named& encoding : kEncodings) {
                const std::string path = folder + "/" + container.name + "_" + encoding.name + "_" +
                                         std::to_string(channels) + "ch.wav";
                written += write(path, container.value | encoding.value, channels, tone);
            }
        std::vector<double> bad = tone;
        // In stereo these odd positions all fall in the second channel, in frames 1, 3 and 5; in
        // mono they are frames 3, 7 and 11.
        bad[3] = std::numeric_limits<double>::quiet_NaN();
        bad[7] = std::numeric_limits<double>::infinity();
        bad[11] = -std::numeric_limits<double>::infinity();
        written += write(folder + "/riff_f32_nonfinite_" + std::to_string(channels) + "ch.wav",
                         SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, bad);
    }
    std::printf("fuzz_seeds: %d seed files in %s\n", written, folder.c_str());
    // Skipped combinations are no failure; only an empty corpus is.
    return written > 0 ? 0 : 1;
}
