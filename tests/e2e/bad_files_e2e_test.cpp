// Bad and odd files chosen in the real window's left browser and played, while the right deck
// plays a steady tone: each either plays or brings up a message box naming the file and the
// reason; the program goes on, the right deck's tone has no gap and nothing is heard louder
// than the two tones together.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>
#include <sstream>
#include <thread>

#include "tests/e2e/real_program.h"
#include "tests/support/wave_fixture.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the program logs, once per file, for samples that are neither numbers nor finite.
constexpr const char* kNonFiniteWords = "campioni non validi (NaN o infinito) sostituiti con silenzio";

// Of full scale: a deck's tone, made at 0.4, is gone below this.
constexpr double kToneGone = 0.01;

class BadFiles : public ::testing::Test, protected RealProgram {
public:
    // A 440 Hz tone of `seconds` in the music folder, in the sox output `format`; its path.
    std::string leftTone(const std::string& name, const std::string& format, double seconds = 4) {
        return makeFixture(name, "synth " + std::to_string(seconds) + " sine " +
                                     std::to_string(int(kLeftHz)) + " vol 0.4", format);
    }

    // The log must hold exactly one line with kNonFiniteWords, and it must hold `line`; without
    // this, no such line.
    void expectNonFiniteLine(const std::string& line) { nonFiniteLine_ = line; }
    // When a file of gigabytes loads, seconds since record() (see measureRightTone()).
    Span load_;

protected:
    void SetUp() override {
        setUpServers("bad");
        makeRightTone();
    }
    void TearDown() override { tearDownServers(HasFailure()); }

    // Ends the case: the right deck is stopped from the window (so the window still works) and
    // the recording is measured (measureRightTone() checks the right deck's tone and the
    // loudest sample). Times are seconds as sinceRecordStart() counts them.
    // The left deck's tone is measured over [leftFrom, leftTo) (leftFrom < 0: all along), and
    // again over [quietFrom, quietTo) when that is not empty.
    struct Heard {
        double rightMedian = 0;  // amplitude of the right deck's tone over 10 ms windows
        double rightWorst = 0;   // the quietest 10 ms window, over rightMedian
        double leftLevel = 0;    // the left deck's tone at its loudest 100 ms, over rightMedian
        double leftQuiet = 0;    // the same over [quietFrom, quietTo)
        double afterStop = 0;    // the right deck's tone after its stop, over rightMedian
    };
    Heard finish(double leftFrom, double leftTo, double quietFrom = 0, double quietTo = 0) {
        // The right deck is heard going on this long past the last thing done, so that a gap it
        // caused is in the recording; and the recording reaches leftTo.
        constexpr double kPlaysOn = 0.8;  // seconds
        EXPECT_TRUE(waitForRecorded(std::max(leftFrom < 0 ? 0.0 : leftTo, sinceRecordStart() + kPlaysOn)));
        EXPECT_TRUE(program_->running()) << "the program ended\n" << log();
        EXPECT_EQ(titledWindows().size(), 1u) << "the main window is still there";
        expectNoSanitizerReport();
        click(kRightStop);
        const double stopAt = clickedAt_;
        // Until the right deck's tone is gone, and for long enough after to measure what is left.
        constexpr double kAfterStop = 0.5;  // seconds
        EXPECT_TRUE(waitForHeard(
            [&](const Recording& r) {
                return double(r.frames()) / r.rate >= stopAt + kAfterStop && lastTone(r, kRightHz, 0.1) < kToneGone;
            },
            5s))
            << "the right deck's tone goes on after its stop";
        const Recording heard = stopRecording();
        Heard h;
        const RightTone right = measureRightTone(heard, stopAt, load_);
        if (!right.measured) return h;
        h.rightMedian = right.median;
        h.rightWorst = right.worst;
        auto at = [&](double t) { return heard.at(t + right.lag); };
        const std::size_t window = heard.at(0.01);
        const std::size_t onset = right.onset;

        // 100 ms windows hold whole cycles of both tones, which then do not leak into each other.
        auto loudest = [&](double hz, std::size_t from, std::size_t to) {
            double most = 0;
            for (std::size_t i = from; i + 10 * window <= to; i += 10 * window)
                most = std::max(most, toneAmplitude(heard, i, i + 10 * window, hz));
            return most / h.rightMedian;
        };
        h.leftLevel = leftFrom < 0 ? loudest(kLeftHz, onset, at(stopAt)) : loudest(kLeftHz, at(leftFrom), at(leftTo));
        if (quietTo > quietFrom) h.leftQuiet = loudest(kLeftHz, at(quietFrom), at(quietTo));
        h.afterStop = loudest(kRightHz, right.end + heard.at(0.1), heard.frames());
        EXPECT_LT(h.afterStop, 0.05) << "the right deck's stop button still works";
        return h;
    }

    // Whether the left deck's tone is in the last 100 ms of `r`.
    static bool leftToneHeard(const Recording& r) { return lastTone(r, kLeftHz, 0.1) > kToneHeard; }

    std::string nonFiniteLine_;
};

// The read permission taken away in a way that holds for the program: mode 000, and when the
// tests run as root (which reads through any mode) the program is started without the
// capabilities that let it (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so the owner's bits apply.
// Empty `why` when that works here.
std::vector<std::string> unreadableFor(const std::string& path, std::string& why,
                                       const std::vector<std::string>& environment) {
    ::chmod(path.c_str(), 0);
    std::vector<std::string> prefix;
    if (::geteuid() == 0) prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {"head", "-c", "1", path});
    int status = 0;
    captureOutput(probe, environment, status);
    if (status == 0)
        why = ::geteuid() == 0 ? "running as root, and setpriv could not drop the capabilities that read through mode 000"
                               : "mode 000 does not stop reads here";
    return prefix;
}

struct BadFile {
    const char* name;
    // Makes the file in the music folder (the left list's first row) and returns its path.
    std::function<std::string(BadFiles&, const std::string& music)> make;
    // Run between choosing the file and pressing play.
    std::function<void(const std::string& path)> beforePlay;
    // Words the message must hold; empty: the file plays.
    std::string reason;
    bool unreadable = false;  // the read permission is taken away
};

void PrintTo(const BadFile& row, std::ostream* out) { *out << row.name; }

class BadFileTable : public BadFiles, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTable, PlaysOrSaysWhyAndTheOtherDeckGoesOn) {
    const BadFile& row = GetParam();
    const std::string path = row.make(*this, music_);
    std::vector<std::string> prefix;
    if (row.unreadable) {
        std::string why;
        prefix = unreadableFor(path, why, x_->environment());
        if (!why.empty()) GTEST_SKIP() << why;
    }
    startProgram(prefix);
    playRightToneAndChooseLeft();
    if (row.beforePlay) row.beforePlay(path);
    const std::size_t logBefore = log().size();
    click(kLeftPlay);
    const double playAt = clickedAt_;
    // Either the file is heard or a box says why not.
    EXPECT_TRUE(waitUntil([&] { return !messageBoxes().empty() || leftToneHeard(heardSoFar()); }, 5s, 50ms))
        << "neither the file nor a message came\n" << log();
    const std::string message = messageBoxes().empty() ? std::string() : takeMessageBox(logBefore);
    const Heard heard = finish(row.reason.empty() ? playAt + 0.3 : -1, playAt + 1.3);

    std::cerr << "[" << row.name << "] " << (message.empty() ? "played" : "message: " + message)
              << " | right tone: worst 10 ms window " << heard.rightWorst << " of median " << heard.rightMedian
              << "; left tone " << heard.leftLevel << "\n";
    if (row.reason.empty()) {
        EXPECT_EQ(message, "") << "a playable file";
        EXPECT_GT(heard.leftLevel, 0.5) << "the left deck's file is heard";
    } else {
        EXPECT_NE(message.find("Impossibile caricare il file per il deck sinistro"), std::string::npos) << message;
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << "names the file: " << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_LT(heard.leftLevel, 0.02) << "nothing of the refused file is heard";
    }
    std::vector<std::string> nonFinite;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        if (line.find(kNonFiniteWords) != std::string::npos) nonFinite.push_back(line);
    if (nonFiniteLine_.empty()) {
        EXPECT_TRUE(nonFinite.empty()) << "a clean file, yet the log says:\n" << nonFinite.front();
    } else {
        ASSERT_EQ(nonFinite.size(), 1u) << "one line for the file's non-finite samples\n" << log();
        std::cerr << "[" << row.name << "] logged: " << nonFinite[0] << "\n";
        EXPECT_NE(nonFinite[0].find(nonFiniteLine_), std::string::npos)
            << "logged: " << nonFinite[0] << "\nexpected: " << nonFiniteLine_;
    }
}

std::string tone(BadFiles& t, const std::string& name) { return t.leftTone(name, "-r 44100 -c 2 -b 16"); }

std::vector<std::uint8_t> floatBody(const std::vector<float>& samples) {
    std::vector<std::uint8_t> body(samples.size() * sizeof(float));
    std::memcpy(body.data(), samples.data(), body.size());  // little-endian, as RIFF is
    return body;
}

// 4 s of a mono 32-bit float kLeftHz tone at 0.4 with a NaN every 100 ms, a 10 ms run of
// +Inf at 1.5 s and a lone -Inf each second. The log must count every one of them.
std::string nonFiniteTone(BadFiles& t, const std::string& music) {
    constexpr int kRate = 44100;
    std::vector<float> samples(4 * kRate);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * kLeftHz * double(i) / kRate));
    for (std::size_t i = 0; i < samples.size(); i += kRate / 10) samples[i] = std::numeric_limits<float>::quiet_NaN();
    std::fill_n(samples.begin() + kRate * 3 / 2, kRate / 100, std::numeric_limits<float>::infinity());
    for (std::size_t i = kRate / 2; i < samples.size(); i += kRate) samples[i] = -std::numeric_limits<float>::infinity();
    const auto nonFinite = std::count_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); });
    const std::string path = music + "/nan_inf.wav";
    constexpr int kIeeeFloat = 3;  // the 'fmt ' chunk's format tag for IEEE float samples
    EXPECT_TRUE(writeRiff(path, {{"fmt ", pcmFormatBody(1, kRate, 32, kIeeeFloat)}, {"data", floatBody(samples)}}));
    t.expectNonFiniteLine("turnova: \"" + path + "\": " + std::to_string(nonFinite) + " " + kNonFiniteWords);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTable,
    ::testing::Values(
        BadFile{"empty",
                [](BadFiles&, const std::string& m) {
                    writeAll(m + "/empty.wav", "");
                    return m + "/empty.wav";
                },
                {}, "il file è vuoto"},
        BadFile{"truncated_in_the_header",
                [](BadFiles& t, const std::string&) {
                    const std::string path = tone(t, "header_cut.wav");
                    writeAll(path, readAll(path).substr(0, 30));
                    return path;
                },
                {}, "manca il blocco 'data' dei campioni"},
        BadFile{"truncated_in_the_data",
                [](BadFiles& t, const std::string&) {
                    const std::string path = tone(t, "data_cut.wav");
                    const std::string all = readAll(path);
                    writeAll(path, all.substr(0, all.size() / 2));
                    return path;
                },
                {}, ""},
        BadFile{"data_chunk_claims_more_than_the_file",
                [](BadFiles& t, const std::string&) {
                    const std::string path = tone(t, "claims_more.wav");
                    std::string all = readAll(path);
                    const std::size_t data = all.find("data");
                    const std::uint32_t claimed = 100 * 44100 * 4;
                    if (data != std::string::npos) std::memcpy(&all[data + 4], &claimed, sizeof claimed);  // little-endian
                    writeAll(path, all);
                    return path;
                },
                {}, ""},
        // sox writing to a pipe cannot go back to write the sizes, and leaves them near 2 GiB.
        BadFile{"written_through_a_pipe",
                [](BadFiles&, const std::string& m) {
                    const std::string path = m + "/piped.wav";
                    const std::string command = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 4 sine " +
                                                std::to_string(int(kLeftHz)) + " vol 0.4 2>/dev/null | cat > '" + path + "'";
                    EXPECT_EQ(std::system(command.c_str()), 0) << command;
                    return path;
                },
                {}, ""},
        BadFile{"text_named_wav",
                [](BadFiles&, const std::string& m) {
                    writeAll(m + "/notes.wav", "Questa non è musica, è una lista della spesa.\n");
                    return m + "/notes.wav";
                },
                {}, "non è un file wave leggibile (formato non riconosciuto)"},
        BadFile{"directory_named_x_wav",
                [](BadFiles& t, const std::string&) { return tone(t, "x.wav"); },
                [](const std::string& path) {
                    fs::remove(path);
                    fs::create_directory(path);
                    fs::create_directory(path + "/dentro");
                },
                "è una cartella, non un file"},
        BadFile{"gone_between_choosing_and_play",
                [](BadFiles& t, const std::string&) { return tone(t, "gone.wav"); },
                [](const std::string& path) { fs::remove(path); }, "il file non esiste"},
        BadFile{"no_read_permission",
                [](BadFiles& t, const std::string&) { return tone(t, "locked.wav"); }, {},
                "permesso di lettura negato", true},
        BadFile{"u8_mono_11025",
                [](BadFiles& t, const std::string&) {
                    return t.leftTone("u8_mono.wav", "-r 11025 -c 1 -b 8 -e unsigned-integer");
                },
                {}, ""},
        BadFile{"s24_stereo",
                [](BadFiles& t, const std::string&) {
                    return t.leftTone("s24.wav", "-r 44100 -c 2 -b 24");
                },
                {}, ""},
        BadFile{"float_stereo",
                [](BadFiles& t, const std::string&) {
                    return t.leftTone("float.wav", "-r 44100 -c 2 -b 32 -e floating-point");
                },
                {}, ""},
        BadFile{"float_with_nan_and_infinity", nonFiniteTone, {}, ""},
        BadFile{"no_samples",
                [](BadFiles&, const std::string& m) {
                    const std::string path = m + "/no_samples.wav";
                    EXPECT_TRUE(writeRiff(path, {{"fmt ", pcmFormatBody(2, 44100, 16)}, {"data", {}}}));
                    return path;
                },
                {}, "il file non contiene campioni"},
        BadFile{"six_channels",
                [](BadFiles& t, const std::string&) {
                    return t.leftTone("six.wav", "-r 44100 -c 6 -b 16");
                },
                {}, "il file ha 6 canali"}),
    [](const auto& info) { return std::string(info.param.name); });

// Just over 2 GiB of sample data, a hole but for a tone past byte 2^31: it loads (taking that
// much memory for a few seconds), plays as silence, and a remix jump past 2^31 bytes is heard.
TEST_F(BadFiles, AFileLargerThan2GiBPlaysAndItsCursorsGoPast2To31) {
    constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
    constexpr std::int64_t kToneBytes = std::int64_t{32} << 20;  // about 190 s
    if (const long available = availableMemoryKb(); available * 1024 < k2GiB + kToneBytes + (std::int64_t{1} << 30))
        GTEST_SKIP() << "only " << available / 1024 << " MiB of memory available; the load needs about 2.1 GiB and headroom";
    const std::string path = music_ + "/big.wav";
    ASSERT_TRUE(writeSparseWave(path, k2GiB + kToneBytes, k2GiB));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, k2GiB);
    std::cerr << "big.wav: " << st.st_size << " bytes, " << st.st_blocks * 512 << " on disk\n";

    startProgram();
    const DisplayProbe::Image blank = controlImage(kLeftPathDisplay);
    playRightToneAndChooseLeft();
    // What the path display shows of the chosen file: it shows the load's progress instead
    // while the load lasts, and the file again once it is over.
    DisplayProbe::Image chosen;
    ASSERT_TRUE(waitUntil([&] { return (chosen = controlImage(kLeftPathDisplay)) != blank; }, 2s))
        << "the path display does not show the chosen file";
    const auto pressed = std::chrono::steady_clock::now();
    click(kLeftPlay);
    const double playAt = clickedAt_;
    // The load reads every sample in before it is over: up to 26 s on the virtual machines the
    // tests run on here, where fresh memory is slow to touch.
    constexpr auto kLoadWithin = 45s;
    long resident = 0;
    waitUntil(
        [&] {
            resident = program_->residentKb();
            return !program_->running() || resident * 1024 >= k2GiB + kToneBytes;
        },
        kLoadWithin, 100ms);
    ASSERT_GE(resident * 1024, k2GiB) << "the samples never became resident\n" << log();
    ASSERT_TRUE(waitUntil([&] { return controlImage(kLeftPathDisplay) == chosen; }, kLoadWithin))
        << "the path display does not show the file again: the load is not over\n" << log();
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    std::cerr << "loaded in about " << loadSeconds << " s, resident " << resident / 1024 << " MiB\n";
    const double loadedAt = sinceRecordStart();
    load_ = {playAt, loadedAt};
    ASSERT_TRUE(caughtUp());
    EXPECT_TRUE(messageBoxes().empty()) << "a playable file, yet a message box\n" << log();

    // Remix speed s bytes per unit of motion: 100 units to the right move 2^31 + 16 MiB on,
    // into the middle of the tone (the motion may be off by several units and still land there).
    click(kLeftRemixSpeed, 3);
    xdo({"key", "ctrl+a"});
    const std::int64_t speed = (k2GiB + kToneBytes / 2) / 100;
    xdo({"type", std::to_string(speed)});
    click(kLeftRemix);
    ASSERT_TRUE(waitForLamp(kLeftRemixLamp, kLampOn, 2s)) << "remix mode is not on\n" << log();
    xdo({"mousemove_relative", "--", "100", "0"});
    const double jumpAt = sinceRecordStart();
    EXPECT_TRUE(waitForHeard(leftToneHeard, 5s)) << "the jump is not heard";
    const Heard heard = finish(jumpAt + 0.3, jumpAt + 1.3, loadedAt, jumpAt - 0.2);
    std::cerr << "[larger_than_2GiB] played; the left tone before the jump " << heard.leftQuiet
              << ", after the jump past 2^31 " << heard.leftLevel
              << " | right tone: worst 10 ms window " << heard.rightWorst << " of median " << heard.rightMedian << "\n";
    EXPECT_LT(heard.leftQuiet, 0.02) << "the hole plays as silence";
    EXPECT_GT(heard.leftLevel, 0.5) << "the tone that lies past byte 2^31 is heard\n" << log();
}

}  // namespace
