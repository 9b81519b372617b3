#include "platform/sound/files/wave_loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "platform/interfaces/sound_device.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using test::FixtureDir;
using test::RiffChunk;

constexpr int kRate = 44100;
constexpr int kFrames = 1000;

// The reference signal: channel c of frame i. Stays inside -0.9..0.9 and differs per channel.
float reference(int i, int c) { return 0.9f * static_cast<float>(std::sin(0.05 * i + 1.3 * c)); }

// Interleaves the channels within a frame, the order in which libsndfile takes samples: value (i,
// c) lands at i * channels + c, so with two channels frame 3 of channel 1 is at index 7.
std::vector<float> referenceSamples(int channels) {
    std::vector<float> s;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < channels; ++c) s.push_back(reference(i, c));
    return s;
}

// One encoding: how its file is made, and what the loader must report for it. The same reference
// signal goes into all of them, so the rows differ by encoding and channel count alone.
struct Variant {
    const char* name;
    int channels;
    // Placed between the source and the output name on sox's command line, where sox applies them
    // to the output file.
    std::vector<std::string> soxOptions;  // empty: written by libsndfile with `format`
    // Read just when soxOptions is empty; the sox rows leave it 0.
    int format;
    // The width on disk, which may differ from the width in memory: a 24-bit sample takes 3 bytes
    // in the file and is held as a 4-byte float.
    int fileBytesPerSample;
    SampleStorage storage;
    // The largest absolute error allowed on a scale where full range is -1..1. It must exceed the
    // encoding's own step: 1/128 (about 0.0078) for 8 bits, under the 0.01 given, and 1/32768
    // (about 0.00003) for 16 bits, under 0.0001.
    float tolerance;
};

class WaveLoaderVariantTest : public ::testing::TestWithParam<Variant> {};

// Makes the file by one of two ways, then compares the description first and the samples after. A
// failed ASSERT while making it ends the test there, so the loader is not blamed for a fixture
// that could not be made.
TEST_P(WaveLoaderVariantTest, ReadsFramesRateChannelsAndSamples) {
    const Variant& v = GetParam();
    FixtureDir dir;
    const std::string source = dir.file("source.wav");
    const std::string made = dir.file("made.wav");
    if (v.soxOptions.empty()) {
        ASSERT_TRUE(test::writeWave(made, kRate, v.channels, referenceSamples(v.channels), v.format));
    } else {
        // The source for sox is 64-bit float, which holds the float reference exactly: the
        // rounding measured below then comes from the target encoding and its conversion, not from
        // this first file.
        ASSERT_TRUE(test::writeWave(source, kRate, v.channels, referenceSamples(v.channels),
                                    SF_FORMAT_WAV | SF_FORMAT_DOUBLE));
        // -D turns off the dither that sox may add when it reduces the sample width; that noise
        // would count as error against the reference.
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
    // Bounds the memory by twice the file's data or by 16 bits a sample, whichever is more. 1000
    // mono frames of 8 bits are 1000 bytes on disk and 2000 as Int16, exactly at the limit; 1000
    // stereo frames of 24 bits are 6000 bytes on disk and 8000 as floats, under 12000.
    EXPECT_LE(wave->memoryBytes(), std::max<std::int64_t>(wave->fileDataBytes() * 2, wave->frames * v.channels * 2));
    // Keeps the largest error alone, so a bad conversion gives one failure with its size instead
    // of one for each of up to 2000 samples.
    float worst = 0;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < v.channels; ++c) worst = std::max(worst, std::abs(wave->sample(i, c) - reference(i, c)));
    EXPECT_LE(worst, v.tolerance);
}

// Integers of 8 and 16 bits are expected as Int16 and everything wider as Float32, 32-bit integers
// included, whose lowest bits a float cannot hold. The rows made by libsndfile cover the
// extensible and RF64 headers. The row's name ends the test's name, so it must be unique in the
// table and made of letters, digits and underscores.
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
    // The order is part of the case: the same fmt and data chunks appear in every row, and what
    // stands before, between or after them is what varies.
    std::vector<RiffChunk> chunks;
};

// Interleaved stereo: frame 0 is (1000, -2000) and frame 1 is (3000, -4000). The four values all
// differ, so swapped channels or a start at the wrong offset cannot pass unseen.
const std::vector<std::int16_t> kFour{1000, -2000, 3000, -4000};

class WaveLoaderLayoutTest : public ::testing::TestWithParam<Layout> {};

// Compares the stored 16-bit values exactly, since no conversion should touch them. Frames and
// channels are asserted first because the loop reads 2 * 2 values straight from the sample array
// and must not run past a shorter one.
TEST_P(WaveLoaderLayoutTest, ReadsTheSamples) {
    FixtureDir dir;
    const std::string path = dir.file("layout.wav");
    ASSERT_TRUE(test::writeRiff(path, GetParam().chunks));
    auto wave = loadWaveFile(path);
    ASSERT_EQ(wave->frames, 2);
    ASSERT_EQ(wave->channels, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wave->int16Samples()[i], kFour[i]);
}

// Stereo, 16 bits at kRate, which makes a frame 4 bytes and the 8 bytes of data16() two frames.
// The refusal table reuses both chunks, so a change here reaches its rows as well.
RiffChunk fmt16() { return {"fmt ", test::pcmFormatBody(2, kRate, 16)}; }
RiffChunk data16() { return {"data", test::int16Body(kFour)}; }
// An INFO list with one ISFT entry whose little-endian size is 3: 'a', 'b' and a zero, then one
// pad byte to reach an even length. The body is 4 + 4 + 4 + 3 + 1 = 16 bytes.
RiffChunk list() {
    return {"LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0, 0}};
}

// RIFF pads a chunk body of odd size to an even length without counting the pad in the size. After
// the 3-byte "junk" and the 1-byte "odd ", a reader that steps by the bare size would look for the
// next header one byte early. Chunks placed after the data must not be taken for samples either.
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
    // Called inside the test with the test's own folder, so nothing is written while the table is
    // built.
    std::function<std::string(FixtureDir&)> make;  // returns the path to load
    // Searched for as a part of the message, so a row can give just the words that tell its cause.
    // These are the loader's Italian texts: rewording one there means changing it here.
    std::string reason;
};

// Makes a sine of 440 Hz lasting 0.1 second, which at the default 8000 Hz is 800 frames. The
// caller chooses the encoding through `options` and the type of file through the extension in
// `name`.
std::string sox(FixtureDir& dir, const std::string& name, std::vector<std::string> options, int rate = 8000,
                int channels = 1) {
    const std::string path = dir.file(name);
    // -n stands for the input, so no source file is needed; the options after it describe the
    // output file that follows them.
    std::vector<std::string> argv{"sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    argv.insert(argv.end(), options.begin(), options.end());
    // sox reads effects after the output name, so `synth` and its arguments must come last.
    argv.insert(argv.end(), {path, "synth", "0.1", "sine", "440"});
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. The failure is recorded and the path still goes back to the caller.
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
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed on. Binary mode and a std::string let zero bytes through as
    // they are.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A data chunk that says more than the file holds plays the whole frames that are there, with
// one line on stderr giving both sizes: as a writer to a pipe leaves it (0xFFFFFFFF, the RIFF
// size too), and as a copy cut short leaves it, in the middle of a frame.
struct ShortData {
    const char* name;
    std::function<void(const std::string& path, const std::vector<std::uint8_t>& body)> write;
    std::uint64_t declared;  // bytes of samples the header gives
};

class WaveLoaderShortDataTest : public ::testing::TestWithParam<ShortData> {};

TEST_P(WaveLoaderShortDataTest, PlaysTheFramesThereAndSaysSoOnce) {
    FixtureDir dir;
    const std::string path = dir.file(std::string(GetParam().name) + ".wav");
    std::vector<std::int16_t> samples(2 * 3000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(7 * i - 20000);
    const std::vector<std::uint8_t> body = test::int16Body(samples);
    GetParam().write(path, body);
    const auto present = static_cast<std::uint64_t>(std::filesystem::file_size(path)) - 44;  // RIFF, 'fmt ' and 'data' heads
    ::testing::internal::CaptureStderr();
    const auto wave = loadWaveFile(path);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(wave->frames, static_cast<std::int64_t>(present / 4)) << "whole stereo frames of 4 bytes";
    for (std::int64_t i = 0; i < 2 * wave->frames; ++i)
        ASSERT_EQ(wave->int16Samples()[i], samples[static_cast<std::size_t>(i)]) << "sample " << i;
    EXPECT_EQ(said, "turnova: \"" + path + "\": l'intestazione dichiara " + std::to_string(GetParam().declared) +
                        " byte di campioni, il file ne contiene " + std::to_string(present) + ": si suona quello che c'è\n");
}

INSTANTIATE_TEST_SUITE_P(
    ShortData, WaveLoaderShortDataTest,
    ::testing::Values(
        ShortData{"pipe_writer",
                  [](const std::string& path, const std::vector<std::uint8_t>& body) {
                      ASSERT_TRUE(test::writeRiff(path, {fmt16(), {"data", body, 0xFFFFFFFF}}));
                      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                      f.seekp(4);
                      f.write("\xff\xff\xff\xff", 4);
                  },
                  0xFFFFFFFFu},
        ShortData{"cut_copy",
                  [](const std::string& path, const std::vector<std::uint8_t>& body) {
                      ASSERT_TRUE(test::writeRiff(path, {fmt16(), {"data", body}}));
                      std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4001);
                  },
                  2 * 3000 * 2},
        ShortData{"size_lies",
                  [](const std::string& path, const std::vector<std::uint8_t>& body) {
                      ASSERT_TRUE(test::writeRiff(path, {fmt16(), {"data", body, 1000000}}));
                  },
                  1000000}),
    [](const auto& info) { return std::string(info.param.name); });

class WaveLoaderRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Requires two things of the message: the path in double quotes and the row's reason. Reaching
// FAIL means that the load succeeded; an exception of another type is not caught here, and the
// test framework reports it as a failure.
TEST_P(WaveLoaderRefusalTest, FailsNamingTheFileAndTheReason) {
    FixtureDir dir;
    const std::string path = GetParam().make(dir);
    try {
        loadWaveFile(path);
        FAIL() << "loaded " << path;
    } catch (const SoundError& e) {
        const std::string message = e.what();
        // An empty path gives no name to quote, so the message is asked to say that the path is
        // empty instead.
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
                "manca il blocco 'data'"},
        Refusal{"character_device", [](FixtureDir&) { return std::string("/dev/null"); }, "non è un file regolare"},
        Refusal{"no_samples", [](FixtureDir& d) { return riff(d, "nothing.wav", {fmt16(), {"data", {}}}); },
                "il file non contiene campioni"},
        Refusal{"rate_of_four_billion",
                [](FixtureDir& d) {
                    std::vector<std::uint8_t> format = test::pcmFormatBody(2, kRate, 16);
                    const std::uint32_t rate = 4'000'000'000u;
                    for (int i = 0; i < 4; ++i) format[4 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
                    return riff(d, "rate.wav", {{"fmt ", format}, data16()});
                },
                "(intestazione incoerente: frequenza, canali o formato impossibili) [libsndfile: Internal error"},
        Refusal{"rf64_without_ds64",
                [](FixtureDir& d) {
                    const std::string path = d.file("nods64.wav");
                    if (!test::writeRiff(path, {fmt16(), {"data", test::int16Body(kFour), 0xFFFFFFFF}}, "RF64"))
                        ADD_FAILURE() << "could not write " << path;
                    return path;
                },
                "(struttura del file non valida, per esempio un RF64 senza blocco 'ds64') [libsndfile: "}),
    [](const auto& info) { return std::string(info.param.name); });

// 32 and 64-bit float files may hold NaN and infinities, and 64-bit ones values past what 32 bits
// hold: each becomes silence as it is read, and the count is kept.
struct NonFinite {
    const char* name;
    int format;
    // 1e300 is an ordinary finite double but lies past the largest float, about 3.4e38: it has to
    // be caught as it is narrowed, not by a test on the double alone.
    double bad;  // written at every tenth sample
};

class WaveLoaderNonFiniteTest : public ::testing::TestWithParam<NonFinite> {};

// Writes the doubles through libsndfile directly, so that the bad values reach the file, then
// checks every sample: the bad ones must be exactly 0 and their neighbours untouched.
TEST_P(WaveLoaderNonFiniteTest, BecomesSilenceAndIsCounted) {
    FixtureDir dir;
    const std::string path = dir.file("bad.wav");
    constexpr int kChannels = 2;
    // 786432 values, or 393216 stereo frames: 3 MiB as 32-bit floats and 6 MiB as 64-bit ones.
    constexpr int kSamples = 3 * 1024 * 1024 / 4;  // more than one piece of the read
    std::vector<double> samples(kSamples);
    int bad = 0;
    for (int i = 0; i < kSamples; ++i) {
        // The comma counts the bad value and then yields it. Positions 3, 13, 23 and so on up to
        // 786423 give 78643 of them. As 10 is even, they all fall on odd indexes, which is the
        // second channel.
        samples[i] = i % 10 == 3 ? (++bad, GetParam().bad) : 0.5 * std::sin(0.01 * i);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = GetParam().format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    // sf_write_double counts samples, not frames, and the number must be a multiple of the
    // channels.
    ASSERT_EQ(sf_write_double(file, samples.data(), kSamples), kSamples);
    // Closing completes the header and flushes the data; the loader must not open the file before
    // that.
    sf_close(file);

    auto wave = loadWaveFile(path);
    EXPECT_EQ(wave->silencedSamples, bad);
    for (int i = 0; i < kSamples; ++i) {
        const float got = wave->floatSamples()[i];
        // ASSERT stops at the first wrong sample; EXPECT could print hundreds of thousands of
        // messages.
        if (i % 10 == 3)
            ASSERT_EQ(got, 0.0f) << "sample " << i;
        else
            ASSERT_NEAR(got, samples[i], 1e-6) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, WaveLoaderNonFiniteTest,
    ::testing::Values(NonFinite{"f32_nan", SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::nan("")},
                      NonFinite{"f32_plus_infinity", SF_FORMAT_WAV | SF_FORMAT_FLOAT, HUGE_VAL},
                      NonFinite{"f32_minus_infinity", SF_FORMAT_WAV | SF_FORMAT_FLOAT, -HUGE_VAL},
                      NonFinite{"f64_past_float", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1e300},
                      NonFinite{"f64_nan_extensible", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, std::nan("")}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading waits for a writer, which may never come: the loader must say what
// it is at once. A hang here fails after the deadline (a writer is then opened to free the loader).
TEST(WaveLoaderTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    FixtureDir dir;
    const std::string path = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The load runs on a thread of its own so that this one can give up waiting. Both outcomes
    // come back as a string: "loaded" fails the search for the message below.
    auto load = std::async(std::launch::async, [&] {
        try {
            loadWaveFile(path);
            return std::string("loaded");
        } catch (const SoundError& e) {
            return std::string(e.what());
        }
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // The future of std::async waits for its thread when destroyed, so returning through FAIL
        // with the loader still blocked would hang the test itself. Opening the write end lets the
        // loader's open return, and closing it gives its reads an end of file.
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        FAIL() << "the loader waited on the FIFO";
    }
    const std::string message = load.get();
    EXPECT_NE(message.find("\"" + path + "\": non è un file regolare"), std::string::npos) << message;
}

// What is left of the memory is asked before any is taken; past it the file is refused with the
// figures, and a file that fits loads.
TEST(WaveLoaderTest, AFileLargerThanTheMemoryLeftIsRefusedWithTheFigures) {
    FixtureDir dir;
    const std::string path = dir.file("tone.wav");
    // 16 MiB of 16-bit stereo samples.
    ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(8 * 1024 * 1024, 0.25f)));
    auto withAvailable = [&](std::int64_t kib) {
        const std::string root = dir.file("root" + std::to_string(kib));
        std::filesystem::create_directories(root + "/proc");
        std::ofstream(root + "/proc/meminfo") << "MemTotal:       99999999 kB\nMemAvailable:   " << kib << " kB\n";
        return root;
    };
    try {
        loadWaveFile(path, nullptr, withAvailable(80 * 1024));
        FAIL() << "loaded 16 MiB with 80 MiB available, which keeps 72 MiB back";
    } catch (const SoundError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("\"" + path + "\": memoria insufficiente: i campioni richiedono 16 MiB, ma il programma ne ha a disposizione 8 MiB"),
                  std::string::npos) << message;
    }
    EXPECT_EQ(loadWaveFile(path, nullptr, withAvailable(200 * 1024))->frames, 4 * 1024 * 1024);
    // What loads under way have yet to take counts as taken: 200 MiB keeps 84 back, 110 are promised.
    try {
        openWaveFile(path, nullptr, withAvailable(200 * 1024), std::int64_t{110} << 20);
        FAIL() << "opened 16 MiB with 6 MiB left beside loads under way";
    } catch (const SoundError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("ne ha a disposizione 6 MiB (MemAvailable, tolto quanto serve ai caricamenti in corso)"),
                  std::string::npos) << message;
    }
    // Where the memory left cannot be read, a fixed ceiling holds: 1100 MiB of samples (a file
    // whose samples are a hole) are refused rather than taken blind.
    const std::string large = dir.file("large.wav");
    constexpr std::int64_t kLargeBytes = std::int64_t{1100} << 20;
    {
        std::ofstream(large, std::ios::binary) << test::pcmWaveHeader(2, kRate, 16, kLargeBytes);
        std::filesystem::resize_file(large, std::filesystem::file_size(large) + kLargeBytes);
    }
    try {
        openWaveFile(large, nullptr, dir.file("unreadable"));
        FAIL() << "opened 1100 MiB with nothing known of the memory left";
    } catch (const SoundError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("i campioni richiedono 1100 MiB, ma il programma ne ha a disposizione 857 MiB (tetto "
                               "fisso di 1024 MiB: " + dir.file("unreadable") + "/proc/meminfo non dice la memoria disponibile)"),
                  std::string::npos) << message;
    }
}

// A second buffer of an unchanged file (the double voice, its restarts by the delay slider, a
// replay) takes the samples in memory; a file changed since is read again.
TEST(WaveLoaderTest, AnUnchangedFileIsReadOnceWhileItsSamplesAreHeld) {
    FixtureDir dir;
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(2 * 1024 * 1024, 0.25f)));
    WaveCache cache;
    auto first = loadWaveFile(path, &cache);
    const std::int64_t before = test::bytesReadSoFar();
    ASSERT_GE(before, 0) << "no /proc/self/io here";
    for (int step = 0; step < 20; ++step) EXPECT_EQ(loadWaveFile(path, &cache), first) << "step " << step;
    EXPECT_LT(test::bytesReadSoFar() - before, 4096) << "the samples were read again";

    // Rewritten with other samples, at the same size: its modification time tells.
    ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(2 * 1024 * 1024, -0.5f)));
    struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &later[1]), 0);
    later[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    auto second = loadWaveFile(path, &cache);
    EXPECT_NE(second, first);
    EXPECT_NEAR(second->sample(100, 1), -0.5f, 1e-4);
    EXPECT_NEAR(first->sample(100, 1), 0.25f, 1e-4) << "the first buffer keeps its samples";

    const std::weak_ptr<const WaveData> held = second;
    second.reset();
    EXPECT_TRUE(held.expired()) << "the cache holds nothing itself";
    first.reset();
    EXPECT_EQ(cache.liveEntries(), 0u);
}

// Opening reads the header and nothing of the samples: the frontier is at 0 and moves a piece at
// a time, the sound before it readable at once, silence after it; the last piece makes it whole.
TEST(WaveLoaderTest, OpeningReadsNoSampleAndEachPieceMovesTheFrontier) {
    FixtureDir dir;
    const std::string path = dir.file("tone.wav");
    constexpr std::int64_t kToneFrames = 4 * 1024 * 1024;
    ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(2 * kToneFrames, 0.25f)));
    const std::int64_t before = test::bytesReadSoFar();
    OpenedWave opened = openWaveFile(path);
    ASSERT_TRUE(opened.decoder);
    EXPECT_LT(test::bytesReadSoFar() - before, 64 * 1024) << "opening read the samples";
    const WaveData& wave = *opened.wave;
    EXPECT_EQ(wave.frames, kToneFrames);
    EXPECT_TRUE(wave.loading());
    EXPECT_EQ(wave.readableFrames(), 0);
    EXPECT_EQ(wave.sample(0, 0), 0.0f);
    std::vector<std::int64_t> frontiers;
    SampleDecoder::Step step;
    while ((step = opened.decoder->decodePiece()) == SampleDecoder::Step::More) {
        frontiers.push_back(wave.readableFrames());
        EXPECT_NEAR(wave.sample(frontiers.back() - 1, 1), 0.25f, 1e-4);
        EXPECT_EQ(wave.sample(frontiers.back(), 1), 0.0f) << "past the frontier";
        EXPECT_TRUE(wave.loading());
    }
    EXPECT_EQ(step, SampleDecoder::Step::Whole);
    ASSERT_GE(frontiers.size(), 4u) << "in pieces";
    for (std::size_t i = 1; i < frontiers.size(); ++i) EXPECT_GT(frontiers[i], frontiers[i - 1]);
    EXPECT_EQ(wave.readableFrames(), kToneFrames);
    EXPECT_FALSE(wave.loading());
    EXPECT_EQ(opened.decoder->bytesToGo(), 0);
}

// A wave released while it loads is not read on: the decoder holds it only weakly.
TEST(WaveLoaderTest, AWaveReleasedWhileItLoadsIsNotReadOn) {
    FixtureDir dir;
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(8 * 1024 * 1024, 0.25f)));
    WaveCache cache;
    OpenedWave opened = openWaveFile(path, &cache);
    ASSERT_EQ(opened.decoder->decodePiece(), SampleDecoder::Step::More);
    EXPECT_EQ(openWaveFile(path, &cache).wave, opened.wave) << "the cache shares a wave still loading";
    const std::weak_ptr<const WaveData> held = opened.wave;
    opened.wave.reset();
    EXPECT_TRUE(held.expired());
    const std::int64_t before = test::bytesReadSoFar();
    EXPECT_EQ(opened.decoder->decodePiece(), SampleDecoder::Step::Released);
    EXPECT_LT(test::bytesReadSoFar() - before, 4096);
    EXPECT_EQ(cache.liveEntries(), 0u);
}

// A file cut short after its header was read, as a copy still being written or a disk that goes:
// the load ends with the file's name and how far it got, for the samples read straight in (16-bit),
// those converted here (24-bit) and those libsndfile converts (big-endian 24-bit). What was read
// stays playable.
TEST(WaveLoaderTest, AFileCutShortWhileItLoadsEndsTheLoadSayingHowMuchWasRead) {
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                             SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG}) {
        SCOPED_TRACE(format);
        FixtureDir dir;
        const std::string path = dir.file("cut.wav");
        ASSERT_TRUE(test::writeWave(path, kRate, 2, std::vector<float>(4 * 1024 * 1024, 0.25f), format));
        OpenedWave opened = openWaveFile(path);
        ASSERT_EQ(opened.decoder->decodePiece(), SampleDecoder::Step::More);
        const std::int64_t firstPiece = opened.wave->readableFrames();
        ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
        SampleDecoder::Step step;
        while ((step = opened.decoder->decodePiece()) == SampleDecoder::Step::More) {
        }
        ASSERT_EQ(step, SampleDecoder::Step::Failed);
        const std::string message = opened.decoder->failure();
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("dati dei campioni troncati o illeggibili: letti "), std::string::npos) << message;
        EXPECT_NE(message.find(" frame su 2097152"), std::string::npos) << message;
        EXPECT_FALSE(opened.wave->loading());
        EXPECT_GE(opened.wave->readableFrames(), firstPiece);
        EXPECT_NEAR(opened.wave->sample(firstPiece - 1, 0), 0.25f, 1e-4) << "what was read stays";
        EXPECT_EQ(opened.decoder->bytesToGo(), 0) << "nothing more will be written";
    }
}

}  // namespace
}  // namespace turnova::sound
