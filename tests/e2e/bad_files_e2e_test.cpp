// Bad and odd files chosen in the real window's left browser and played, while the right deck
// plays a steady tone: each either plays or brings up a message box naming the file and the
// reason; the program goes on and the right deck's tone has no gap.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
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

constexpr double kRightHz = 1000;  // the right deck's tone: 10 whole cycles in a 10 ms window
constexpr double kLeftHz = 440;    // every playable left file's tone
// The recording passes through a private sound server and a recorder that run at no special
// priority, and now and then (about one run in forty here, more often under the sanitizers) 10 to
// 20 ms go missing on the way. Two such short dips pass; a longer gap, or more of them, is the
// other deck being held up.
constexpr std::size_t kShortDipsAllowed = 2;
constexpr std::size_t kShortDipWindows = 2;  // of 10 ms
// Sorts after every left file's name, so the right deck's tone is the lists' second row.
constexpr const char* kRightFile = "zz_tone.wav";

// Amplitude of the `hz` component of the mono mix over [from, to) frames.
double toneAmplitude(const Recording& r, std::size_t from, std::size_t to, double hz) {
    to = std::min(to, r.frames());
    if (from >= to) return 0;
    std::complex<double> sum;
    const double w = 2 * std::numbers::pi * hz / r.rate;
    for (std::size_t i = from; i < to; ++i)
        sum += 0.5 * (double{r.left[i]} + r.right[i]) * std::polar(1.0, -w * double(i - from));
    return 2 * std::abs(sum) / double(to - from);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A 16-bit stereo 44100 Hz wave file `path` whose sample data is `dataBytes` long: silence up to
// `toneFrom` bytes (a hole: no disk is used), then a 440 Hz tone to the end, written for real.
bool writeSparseWave(const std::string& path, std::int64_t dataBytes, std::int64_t toneFrom) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    auto le = [](std::string& s, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
    };
    std::string head = "RIFF";
    le(head, static_cast<std::uint64_t>(36 + dataBytes), 4);
    head += "WAVEfmt ";
    le(head, 16, 4);
    le(head, 1, 2);           // PCM
    le(head, 2, 2);           // channels
    le(head, 44100, 4);       // samples per second
    le(head, 44100 * 4, 4);   // bytes per second
    le(head, 4, 2);           // bytes per frame
    le(head, 16, 2);          // bits per sample
    head += "data";
    le(head, static_cast<std::uint64_t>(dataBytes), 4);
    bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    std::string tone;
    const std::int64_t firstFrame = toneFrom / 4;
    for (std::int64_t frame = firstFrame; ok && frame < dataBytes / 4; ++frame) {
        const auto v = static_cast<std::int16_t>(
            std::lround(0.4 * 32767 * std::sin(2 * std::numbers::pi * kLeftHz * double(frame - firstFrame) / 44100)));
        le(tone, static_cast<std::uint16_t>(v), 2);
        le(tone, static_cast<std::uint16_t>(v), 2);
        if (tone.size() >= (1 << 20) || frame + 1 == dataBytes / 4) {
            const off_t at = static_cast<off_t>(head.size() + (frame + 1) * 4 - static_cast<std::int64_t>(tone.size()));
            ok = ::pwrite(fd, tone.data(), tone.size(), at) == static_cast<ssize_t>(tone.size());
            tone.clear();
        }
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(head.size() + dataBytes)) == 0;
    return ::close(fd) == 0 && ok;
}

long availableMemoryKb() {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        long value = 0;
        in >> value;
        if (key == "MemAvailable:") return value;
        in.ignore(256, '\n');
    }
    return 0;
}

class BadFiles : public ::testing::Test, protected RealProgram {
public:
    // A 440 Hz tone of `seconds` in the music folder, in the sox output `format`; its path.
    std::string leftTone(const std::string& name, const std::string& format, double seconds = 4) {
        return makeFixture(name, "synth " + std::to_string(seconds) + " sine " +
                                     std::to_string(int(kLeftHz)) + " vol 0.4", format);
    }

protected:
    void SetUp() override {
        setUpServers("bad");
        makeFixture(kRightFile, "synth 40 sine " + std::to_string(int(kRightHz)) + " vol 0.4");
    }
    void TearDown() override { tearDownServers(HasFailure()); }

    std::vector<std::string> boxes() {
        std::vector<std::string> ids = titledWindows();
        std::erase(ids, window_);
        return ids;
    }

    // The right deck's tone starts, then the left deck's file is chosen.
    void startRightToneAndChooseLeft() {
        record();
        clickRow(kRightFileList, 1, 1);
        click(kRightPlay);
        rightPlayAt_ = clickedAt_;
        pause(700ms);
        clickRow(kLeftFileList, 0, 2);
    }

    // What happened after the left play: the message the box showed (empty when none came up),
    // the box dismissed with Return.
    std::string takeMessageBox(std::size_t logBefore) {
        std::vector<std::string> shown;
        for (int i = 0; i < 20 && shown.empty(); ++i) {
            shown = boxes();
            if (shown.empty()) pause(100ms);
        }
        if (shown.empty()) return {};
        EXPECT_EQ(shown.size(), 1u) << "one message box at a time";
        const std::string all = log();
        const std::size_t at = all.find("turnova: ", std::min(logBefore, all.size()));
        EXPECT_NE(at, std::string::npos) << "a box came up but nothing was logged\n" << all;
        std::string message = at == std::string::npos ? std::string("(not logged)") : all.substr(at + 9);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        xdo({"windowfocus", "--sync", shown[0]});
        xdo({"key", "Return"});
        for (int i = 0; i < 20 && !boxes().empty(); ++i) pause(100ms);
        EXPECT_TRUE(boxes().empty()) << "Return closes the box";
        return message;
    }

    // Ends the case: the right deck is stopped from the window (so the window still works) and
    // the recording is measured. Times are seconds as sinceRecordStart() counts them; the recording's clock
    // differs by a constant (plus a click's latency), taken from the right deck's onset.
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
        pause(800ms);
        EXPECT_TRUE(program_->running()) << "the program ended\n" << log();
        EXPECT_EQ(titledWindows().size(), 1u) << "the main window is still there";
        expectNoSanitizerReport();
        click(kRightStop);
        const double stopAt = clickedAt_;
        pause(800ms);
        Recording heard = stopRecording();
        Heard h;
        if (heard.frames() == 0) return h;
        const std::size_t window = heard.at(0.01);
        std::size_t onset = heard.frames();
        for (std::size_t i = 0; i + window <= heard.frames() && onset == heard.frames(); i += window / 4)
            if (toneAmplitude(heard, i, i + window, kRightHz) > 0.05) onset = i;
        if (onset == heard.frames()) {
            ADD_FAILURE() << "the right deck's tone never began";
            return h;
        }
        // The right deck's onset also waits for its file to load: the lag is a little long, and
        // the tone's end is found in the recording rather than from the stop's time.
        const double lag = double(onset) / heard.rate - rightPlayAt_;
        auto at = [&](double t) { return heard.at(t + lag); };

        std::vector<double> levels;  // from onset on, one per 10 ms
        for (std::size_t i = onset + window; i + window <= heard.frames(); i += window)
            levels.push_back(toneAmplitude(heard, i, i + window, kRightHz));
        const std::size_t steady = std::min(levels.size(), (at(stopAt - 0.5) - onset) / window);
        if (steady < 10) {
            ADD_FAILURE() << "no stretch of the right deck's tone to measure";
            return h;
        }
        std::vector<double> sorted(levels.begin(), levels.begin() + steady);
        std::nth_element(sorted.begin(), sorted.begin() + steady / 2, sorted.end());
        h.rightMedian = sorted[steady / 2];
        EXPECT_GT(h.rightMedian, 0.1) << "the right deck's tone is heard";
        auto isQuiet = [&](double l) { return l < 0.5 * h.rightMedian; };
        const std::size_t last = levels.size() - 1 - std::size_t(std::find_if_not(levels.rbegin(), levels.rend(), isQuiet) - levels.rbegin());
        const double endSeconds = double(onset + (last + 1) * window) / heard.rate;
        EXPECT_NEAR(endSeconds, double(at(stopAt)) / heard.rate, 0.5) << "the tone ends at the stop";
        // The last two windows hold the stop's fade.
        h.rightWorst = *std::min_element(levels.begin(), levels.begin() + std::max<std::size_t>(last, 2) - 1) / h.rightMedian;
        std::size_t dips = 0, longestRun = 0, run = 0;
        std::ostringstream where;  // seconds of the recording
        for (std::size_t k = 0; k <= last; ++k) {
            run = isQuiet(levels[k]) ? run + 1 : 0;
            longestRun = std::max(longestRun, run);
            if (run == 1) ++dips;
            if (run > 0) where << " " << double(onset + (k + 1) * window) / heard.rate;
        }
        if (dips > 0) std::cerr << "short dips in the right deck's tone at" << where.str() << " s\n";
        EXPECT_TRUE(dips <= kShortDipsAllowed && longestRun <= kShortDipWindows)
            << "gap in the right deck's tone: " << dips << " dips, the longest " << longestRun * 10
            << " ms, of " << last + 1 << " windows of 10 ms, under half the median at" << where.str()
            << " s of the recording";

        // 100 ms windows hold whole cycles of both tones, which then do not leak into each other.
        auto loudest = [&](double hz, std::size_t from, std::size_t to) {
            double most = 0;
            for (std::size_t i = from; i + 10 * window <= to; i += 10 * window)
                most = std::max(most, toneAmplitude(heard, i, i + 10 * window, hz));
            return most / h.rightMedian;
        };
        h.leftLevel = leftFrom < 0 ? loudest(kLeftHz, onset, at(stopAt)) : loudest(kLeftHz, at(leftFrom), at(leftTo));
        if (quietTo > quietFrom) h.leftQuiet = loudest(kLeftHz, at(quietFrom), at(quietTo));
        h.afterStop = loudest(kRightHz, onset + (last + 1) * window + heard.at(0.1), heard.frames());
        EXPECT_LT(h.afterStop, 0.05) << "the right deck's stop button still works";
        return h;
    }

    double rightPlayAt_ = 0;   // the same, at the right deck's play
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
    startRightToneAndChooseLeft();
    if (row.beforePlay) row.beforePlay(path);
    const std::size_t logBefore = log().size();
    click(kLeftPlay);
    const double playAt = clickedAt_;
    const std::string message = takeMessageBox(logBefore);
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
}

std::string tone(BadFiles& t, const std::string& name) { return t.leftTone(name, "-r 44100 -c 2 -b 16"); }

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
                {}, "file troncato"},
        BadFile{"data_chunk_claims_more_than_the_file",
                [](BadFiles&, const std::string& m) {
                    std::vector<std::int16_t> samples(44100 * 2);
                    for (std::size_t i = 0; i < samples.size(); ++i)
                        samples[i] = static_cast<std::int16_t>(10000 * std::sin(0.06 * double(i / 2)));
                    const std::string path = m + "/claims_more.wav";
                    writeRiff(path, {{"fmt ", pcmFormatBody(2, 44100, 16)},
                                     {"data", int16Body(samples), 100 * 44100 * 4}});
                    return path;
                },
                {}, "file troncato: l'intestazione dichiara 17640000 byte"},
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
    startRightToneAndChooseLeft();
    const std::size_t logBefore = log().size();
    const auto pressed = std::chrono::steady_clock::now();
    click(kLeftPlay);
    // Loaded once the samples are resident; the memory stays flat then.
    long resident = 0;
    for (int i = 0; i < 300 && program_->running(); ++i) {
        resident = program_->residentKb();
        if (resident * 1024 >= k2GiB + kToneBytes) break;
        pause(100ms);
    }
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    std::cerr << "loaded in about " << loadSeconds << " s, resident " << resident / 1024 << " MiB\n";
    ASSERT_GE(resident * 1024, k2GiB) << "the samples never became resident\n" << log();
    pause(500ms);
    const double loadedAt = sinceRecordStart();
    EXPECT_EQ(takeMessageBox(logBefore), "") << "a playable file";

    // Remix speed s bytes per unit of motion: 100 units to the right move 2^31 + 16 MiB on,
    // into the middle of the tone (the motion may be off by several units and still land there).
    click(kLeftRemixSpeed, 3);
    xdo({"key", "ctrl+a"});
    const std::int64_t speed = (k2GiB + kToneBytes / 2) / 100;
    xdo({"type", std::to_string(speed)});
    click(kLeftRemix);
    pause(300ms);
    xdo({"mousemove_relative", "--", "100", "0"});
    const double jumpAt = sinceRecordStart();
    pause(1500ms);
    const Heard heard = finish(jumpAt + 0.3, jumpAt + 1.3, loadedAt, jumpAt - 0.2);
    std::cerr << "[larger_than_2GiB] played; the left tone before the jump " << heard.leftQuiet
              << ", after the jump past 2^31 " << heard.leftLevel
              << " | right tone: worst 10 ms window " << heard.rightWorst << " of median " << heard.rightMedian << "\n";
    EXPECT_LT(heard.leftQuiet, 0.02) << "the hole plays as silence";
    EXPECT_GT(heard.leftLevel, 0.5) << "the tone that lies past byte 2^31 is heard\n" << log();
}

}  // namespace
