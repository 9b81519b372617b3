#include "platform/sound/wave_loader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "platform/sound/sound_device.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using test::FixtureDir;
using test::RiffChunk;

constexpr int kRate = 44100;
constexpr int kFrames = 1000;

// The reference signal: channel c of frame i. Stays inside -0.9..0.9 and differs per channel.
float reference(int i, int c) { return 0.9f * static_cast<float>(std::sin(0.05 * i + 1.3 * c)); }

std::vector<float> referenceSamples(int channels) {
    std::vector<float> s;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < channels; ++c) s.push_back(reference(i, c));
    return s;
}

struct Variant {
    const char* name;
    int channels;
    std::vector<std::string> soxOptions;  // empty: written by libsndfile with `format`
    int format;
    int fileBytesPerSample;
    SampleStorage storage;
    float tolerance;
};

class WaveLoaderVariantTest : public ::testing::TestWithParam<Variant> {};

TEST_P(WaveLoaderVariantTest, ReadsFramesRateChannelsAndSamples) {
    const Variant& v = GetParam();
    FixtureDir dir;
    const std::string source = dir.file("source.wav");
    const std::string made = dir.file("made.wav");
    if (v.soxOptions.empty()) {
        ASSERT_TRUE(test::writeWave(made, kRate, v.channels, referenceSamples(v.channels), v.format));
    } else {
        ASSERT_TRUE(test::writeWave(source, kRate, v.channels, referenceSamples(v.channels),
                                    SF_FORMAT_WAV | SF_FORMAT_DOUBLE));
        std::vector<std::string> argv{"sox", "-D", source};
        argv.insert(argv.end(), v.soxOptions.begin(), v.soxOptions.end());
        argv.push_back(made);
        ASSERT_EQ(test::runCommand(argv), 0) << "sox could not make the fixture";
    }
    auto wave = loadWaveFile(made);
    EXPECT_EQ(wave->frames, kFrames);
    EXPECT_EQ(wave->sampleRate, kRate);
    EXPECT_EQ(wave->channels, v.channels);
    EXPECT_EQ(wave->fileBytesPerSample, v.fileBytesPerSample);
    EXPECT_EQ(wave->fileBytesPerFrame(), v.channels * v.fileBytesPerSample);
    EXPECT_EQ(wave->storage, v.storage);
    EXPECT_LE(wave->memoryBytes(), std::max<std::int64_t>(wave->fileDataBytes() * 2, wave->frames * v.channels * 2));
    float worst = 0;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < v.channels; ++c) worst = std::max(worst, std::abs(wave->sample(i, c) - reference(i, c)));
    EXPECT_LE(worst, v.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, WaveLoaderVariantTest,
    ::testing::Values(
        Variant{"u8_mono", 1, {"-b", "8", "-e", "unsigned-integer"}, 0, 1, SampleStorage::Int16, 1.0f / 100},
        Variant{"u8_stereo", 2, {"-b", "8", "-e", "unsigned-integer"}, 0, 1, SampleStorage::Int16, 1.0f / 100},
        Variant{"s16_mono", 1, {"-b", "16", "-e", "signed-integer"}, 0, 2, SampleStorage::Int16, 1e-4f},
        Variant{"s16_stereo", 2, {"-b", "16", "-e", "signed-integer"}, 0, 2, SampleStorage::Int16, 1e-4f},
        Variant{"s24_stereo", 2, {"-b", "24", "-e", "signed-integer"}, 0, 3, SampleStorage::Float32, 1e-6f},
        Variant{"s24_mono_plain_header", 1, {"-t", "wavpcm", "-b", "24", "-e", "signed-integer"}, 0, 3,
                SampleStorage::Float32, 1e-6f},
        Variant{"s32_stereo", 2, {"-b", "32", "-e", "signed-integer"}, 0, 4, SampleStorage::Float32, 1e-6f},
        Variant{"f32_stereo", 2, {"-b", "32", "-e", "floating-point"}, 0, 4, SampleStorage::Float32, 1e-6f},
        Variant{"f64_mono", 1, {"-b", "64", "-e", "floating-point"}, 0, 8, SampleStorage::Float32, 1e-6f},
        Variant{"extensible_s16_stereo", 2, {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, SampleStorage::Int16, 1e-4f},
        Variant{"extensible_f32_mono", 1, {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 4, SampleStorage::Float32, 1e-6f},
        Variant{"rf64_s16_stereo", 2, {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, SampleStorage::Int16, 1e-4f},
        Variant{"rf64_s24_mono", 1, {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 3, SampleStorage::Float32, 1e-6f}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunk layouts real files have, written by hand: 2 frames of 16-bit stereo.
struct Layout {
    const char* name;
    std::vector<RiffChunk> chunks;
};

const std::vector<std::int16_t> kFour{1000, -2000, 3000, -4000};

class WaveLoaderLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(WaveLoaderLayoutTest, ReadsTheSamples) {
    FixtureDir dir;
    const std::string path = dir.file("layout.wav");
    ASSERT_TRUE(test::writeRiff(path, GetParam().chunks));
    auto wave = loadWaveFile(path);
    ASSERT_EQ(wave->frames, 2);
    ASSERT_EQ(wave->channels, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wave->int16Samples[i], kFour[i]);
}

RiffChunk fmt16() { return {"fmt ", test::pcmFormatBody(2, kRate, 16)}; }
RiffChunk data16() { return {"data", test::int16Body(kFour)}; }
RiffChunk list() {
    return {"LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0, 0}};
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WaveLoaderLayoutTest,
    ::testing::Values(Layout{"plain", {fmt16(), data16()}},
                      Layout{"list_first", {list(), fmt16(), data16()}},
                      Layout{"odd_sized_chunks_between", {fmt16(), {"junk", {1, 2, 3}}, {"odd ", {7}}, data16()}},
                      Layout{"chunks_after_data", {fmt16(), data16(), list(), {"cue ", {0, 0, 0, 0}}}},
                      Layout{"fact_and_list_around", {list(), fmt16(), {"fact", {2, 0, 0, 0}}, data16(), list()}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that must be refused: how each is made and words the error must hold.
struct Refusal {
    const char* name;
    std::function<std::string(FixtureDir&)> make;  // returns the path to load
    std::string reason;
};

std::string sox(FixtureDir& dir, const std::string& name, std::vector<std::string> options, int rate = 8000,
                int channels = 1) {
    const std::string path = dir.file(name);
    std::vector<std::string> argv{"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {path, "synth", "0.1", "sine", "440"});
    if (test::runCommand(argv) != 0) ADD_FAILURE() << "sox could not make " << name;
    return path;
}

std::string riff(FixtureDir& dir, const std::string& name, const std::vector<RiffChunk>& chunks) {
    const std::string path = dir.file(name);
    if (!test::writeRiff(path, chunks)) ADD_FAILURE() << "could not write " << name;
    return path;
}

std::string bytes(FixtureDir& dir, const std::string& name, const std::string& content) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

class WaveLoaderRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(WaveLoaderRefusalTest, FailsNamingTheFileAndTheReason) {
    FixtureDir dir;
    const std::string path = GetParam().make(dir);
    try {
        loadWaveFile(path);
        FAIL() << "loaded " << path;
    } catch (const SoundError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path.empty() ? "percorso è vuoto" : "\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WaveLoaderRefusalTest,
    ::testing::Values(
        Refusal{"empty_path", [](FixtureDir&) { return std::string(); }, "percorso è vuoto"},
        Refusal{"missing", [](FixtureDir& d) { return d.file("missing.wav"); }, "il file non esiste"},
        Refusal{"directory", [](FixtureDir& d) { return d.path(); }, "è una cartella, non un file"},
        Refusal{"empty_file", [](FixtureDir& d) { return bytes(d, "empty.wav", ""); }, "il file è vuoto"},
        Refusal{"text", [](FixtureDir& d) { return bytes(d, "text.wav", "this is not a sound file at all\n"); },
                "non è un file wave leggibile (formato non riconosciuto)"},
        Refusal{"aiff", [](FixtureDir& d) { return sox(d, "tone.aiff", {"-b", "16"}); }, "non è un file wave (è un altro formato audio)"},
        Refusal{"a_law", [](FixtureDir& d) { return sox(d, "alaw.wav", {"-e", "a-law"}); }, "codifica A-law non supportata"},
        Refusal{"mu_law", [](FixtureDir& d) { return sox(d, "ulaw.wav", {"-e", "u-law"}); }, "codifica mu-law non supportata"},
        Refusal{"ima_adpcm", [](FixtureDir& d) { return sox(d, "ima.wav", {"-e", "ima-adpcm"}); }, "codifica IMA ADPCM non supportata"},
        Refusal{"ms_adpcm", [](FixtureDir& d) { return sox(d, "ms.wav", {"-e", "ms-adpcm"}); }, "codifica Microsoft ADPCM non supportata"},
        Refusal{"gsm", [](FixtureDir& d) { return sox(d, "gsm.wav", {"-e", "gsm-full-rate"}); }, "codifica GSM 6.10 non supportata"},
        Refusal{"three_channels", [](FixtureDir& d) { return sox(d, "three.wav", {"-b", "16"}, 8000, 3); },
                "il file ha 3 canali"},
        Refusal{"rate_too_high", [](FixtureDir& d) { return sox(d, "fast.wav", {"-b", "16"}, 192000); },
                "frequenza di campionamento di 192000 Hz"},
        Refusal{"truncated",
                [](FixtureDir& d) {
                    const std::string full = sox(d, "full.wav", {"-b", "16"});
                    std::ifstream in(full, std::ios::binary);
                    std::string content((std::istreambuf_iterator<char>(in)), {});
                    return bytes(d, "cut.wav", content.substr(0, content.size() / 2));
                },
                "file troncato"},
        Refusal{"data_size_lies",
                [](FixtureDir& d) {
                    return riff(d, "lying.wav", {fmt16(), {"data", test::int16Body(kFour), 1000000}});
                },
                "file troncato: l'intestazione dichiara 1000000 byte"},
        Refusal{"data_before_fmt", [](FixtureDir& d) { return riff(d, "backwards.wav", {data16(), fmt16()}); },
                "il blocco 'data' precede il blocco 'fmt '"},
        Refusal{"zero_channels",
                [](FixtureDir& d) {
                    return riff(d, "nochannels.wav", {{"fmt ", test::pcmFormatBody(0, kRate, 16)}, data16()});
                },
                "non è un file wave leggibile"},
        Refusal{"header_only", [](FixtureDir& d) { return bytes(d, "head.wav", std::string("RIFF\4\0\0\0WAVE", 12)); },
                "manca il blocco 'data'"},
        Refusal{"cut_inside_fmt",
                [](FixtureDir& d) {
                    const std::string full = sox(d, "whole.wav", {"-b", "16"});
                    std::ifstream in(full, std::ios::binary);
                    std::string content((std::istreambuf_iterator<char>(in)), {});
                    return bytes(d, "headcut.wav", content.substr(0, 30));
                },
                "manca il blocco 'data'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace turnova::sound
