#include "tests/e2e/real_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <thread>

#include "tests/support/median.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/wave_fixture.h"

namespace turnova::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The recording passes through a private sound server and a recorder, and now and then (about
// one run in forty here, more often under the sanitizers) 10 to 20 ms go missing on the way. Two
// such short dips pass; a longer gap, or more of them, is the other deck being held up.
constexpr std::size_t kShortDipsAllowed = 2;
constexpr std::size_t kShortDipWindows = 2;  // of 10 ms

// While a load of gigabytes runs, the sound server may still run dry now and then for 10 to 40 ms
// on slow virtual machines (docs/measurements.md). A deck held up by the load would be cut for all
// of it; a cut longer than a quarter of a second, or a quarter of the load cut, is one.
constexpr double kLoadCutShare = 0.25;
constexpr std::size_t kLoadCutWindows = 25;  // of 10 ms

// How long a message box may take to come up, or to go once answered.
constexpr auto kBoxWithin = 2s;

}  // namespace

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

double toneAmplitude(const Recording& r, std::size_t from, std::size_t to, double hz) {
    to = std::min(to, r.frames());
    if (from >= to) return 0;
    std::complex<double> sum;
    const double w = 2 * std::numbers::pi * hz / r.rate;
    for (std::size_t i = from; i < to; ++i)
        sum += 0.5 * (double{r.left[i]} + r.right[i]) * std::polar(1.0, -w * double(i - from));
    return 2 * std::abs(sum) / double(to - from);
}

std::size_t toneOnset(const Recording& r, double hz, std::size_t from) {
    const std::size_t window = r.at(0.01);
    for (std::size_t i = from; window > 0 && i + window <= r.frames(); i += window / 4)
        if (toneAmplitude(r, i, i + window, hz) > kToneHeard) return i;
    return r.frames();
}

double lastTone(const Recording& r, double hz, double seconds) {
    const auto window = static_cast<std::size_t>(seconds * r.rate);
    return window == 0 || r.frames() < window ? 0 : toneAmplitude(r, r.frames() - window, r.frames(), hz);
}


bool writeSilentWave(const std::string& path, std::int64_t dataBytes, int bitsPerSample) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string head = pcmWaveHeader(2, 44100, bitsPerSample, dataBytes);
    bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    ok = ok && ::ftruncate(fd, static_cast<off_t>(head.size() + dataBytes)) == 0;
    return ::close(fd) == 0 && ok && readThrough(path);
}

bool writeSparseWave(const std::string& path, std::int64_t dataBytes, std::int64_t toneFrom) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    auto le = putLittleEndian;
    const std::string head = pcmWaveHeader(2, 44100, 16, dataBytes);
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
    return ::close(fd) == 0 && ok && readThrough(path);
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

void RealProgram::setUpServers(const std::string& tag, int screenWidth, int screenHeight) {
    std::string why;
    x_ = XServer::start(why, screenWidth, screenHeight);
    ASSERT_TRUE(x_) << why;
    sound_ = SoundServer::start(why);
    ASSERT_TRUE(sound_) << why;
    dir_ = makeTemporaryDirectory("turnova-" + tag, why, "/tmp");
    ASSERT_FALSE(dir_.empty()) << why;
    music_ = dir_ + "/music";
    fs::create_directory(music_);
    environment_ = sound_->environment(x_->environment());
    driver_ = std::make_unique<WindowDriver>(x_->display(), environment_);
    ASSERT_TRUE(driver_->open()) << "cannot open " << x_->display();
}

void RealProgram::tearDownServers(bool failed) {
    if (other_) other_->kill();
    if (program_) program_->kill();
    if (dir_.empty()) return;
    // A test may have taken a read permission away.
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(dir_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    if (failed)
        std::cerr << "kept for a look: " << dir_ << "\n";
    else
        fs::remove_all(dir_);
}

std::string RealProgram::makeFixture(const std::string& name, const std::string& soxArgs,
                                     const std::string& format) {
    const std::string path = music_ + "/" + name;
    const std::string command = "sox -n " + format + " '" + path + "' " + soxArgs + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

void RealProgram::startProgram(const std::vector<std::string>& prefix, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = prefix;
    argv.push_back(TURNOVA_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string why;
    program_ = ChildProcess::start(argv, environment_, music_, dir_ + "/program.log", why);
    ASSERT_TRUE(program_) << why;
    const std::vector<std::string> windows = titledWindows(true);
    ASSERT_EQ(windows.size(), 1u) << "no window appeared\n" << log();
    window_ = windows[0];
    ASSERT_TRUE(caughtUp()) << "the window came up but its event loop does not answer\n" << log();
}

std::vector<std::string> RealProgram::titledWindows(bool wait) { return driver_->titledWindows(wait); }

void RealProgram::xdo(const std::vector<std::string>& args) {
    ASSERT_TRUE(driver_->xdo(args)) << "xdotool " << args.at(0) << " failed";
}

void RealProgram::click(const Place& p, int clicks, double fx, double fy) {
    takeClick(driver_->click(window_, p, clicks, fx, fy));
}

void RealProgram::clickAt(int x, int y, int clicks) { takeClick(driver_->clickAt(window_, x, y, clicks)); }

void RealProgram::takeClick(const WindowDriver::Click& c) {
    if (c.outcome != WindowDriver::Outcome::NotSent)
        clickedAt_ = std::chrono::duration<double>(c.sentAt - recordStart_).count();
    EXPECT_TRUE(c.outcome == WindowDriver::Outcome::Taken) << c.failure() << "\n" << log();
}

std::vector<RealProgram::Row> RealProgram::listRows(const Place& list) {
    // Inside the list's frame, where only the names (and a selected row's band) are drawn.
    constexpr int kFrame = 3;  // pixels
    // Of 255: the names are drawn near black on white, and a selected row's band is darker than
    // half; so is its white name, all but the strokes.
    constexpr unsigned long kInkBelow = 128;
    // A name's strokes cover well under this share of a pixel row across the list; a selected
    // row's band covers more, its name taken out.
    constexpr double kBandShare = 0.6;
    const int left = toPixels(list.left) + kFrame, top = toPixels(list.top) + kFrame;
    const auto image = driver_->screen().grab(std::stoul(window_), left, top, toPixels(list.width) - 2 * kFrame,
                                     toPixels(list.height) - 2 * kFrame);
    if (!image) return {};
    auto ink = [](unsigned long rgb) {
        return (299 * (rgb >> 16 & 0xFF) + 587 * (rgb >> 8 & 0xFF) + 114 * (rgb & 0xFF)) / 1000 < kInkBelow;
    };
    // Runs of pixel rows of one kind: a name's strokes, or a band.
    enum class Kind { Blank, Name, Band };
    struct Run {
        Row pixels;
        Kind kind;
    };
    std::vector<Run> runs;
    Kind previous = Kind::Blank;
    for (int y = 0; y < image->height; ++y) {
        int inked = 0;
        for (int x = 0; x < image->width; ++x) inked += ink(image->at(x, y));
        const Kind kind = inked == 0 ? Kind::Blank : inked >= kBandShare * image->width ? Kind::Band : Kind::Name;
        if (kind != Kind::Blank && kind != previous) runs.push_back({{top + y, top + y}, kind});
        if (kind != Kind::Blank) runs.back().pixels.bottom = top + y;
        previous = kind;
    }
    // An underscore below a name, or the dot of an i above one, may stand apart from the name by
    // a blank pixel row: such a piece, far shorter than a name, is left out.
    int tallest = 0;
    for (const Run& r : runs)
        if (r.kind == Kind::Name) tallest = std::max(tallest, r.pixels.bottom - r.pixels.top + 1);
    std::vector<Row> rows;
    for (const Run& r : runs)
        if (r.kind == Kind::Band || 3 * (r.pixels.bottom - r.pixels.top + 1) >= tallest) rows.push_back(r.pixels);
    return rows;
}

void RealProgram::clickRow(const Place& list, int row, int clicks) {
    // A list fills and paints in the window's own time: its rows are waited for.
    std::vector<Row> rows;
    if (!waitUntil([&] { return static_cast<int>((rows = listRows(list)).size()) > row; }, kBoxWithin)) {
        ADD_FAILURE() << "the list shows " << rows.size() << " rows, not row " << row;
        return;
    }
    const int x = toPixels(list.left + list.width * 3 / 10);  // 0.3 of the way across: on the names
    clickAt(x, (rows[row].top + rows[row].bottom) / 2, clicks);
}

bool RealProgram::caughtUp() { return driver_ && driver_->caughtUp(window_); }

DisplayProbe::Image RealProgram::controlImage(const Place& p) {
    const ui::PixelRect r = toPixels(p);
    return driver_->screen().grab(std::stoul(window_), r.left, r.top, r.width, r.height).value_or(DisplayProbe::Image{});
}

bool RealProgram::waitForLamp(const Place& lamp, unsigned long colour, std::chrono::milliseconds deadline) {
    return waitUntil(
        [&] {
            const Pixel middle = middleOf(lamp);
            return driver_->screen().pixel(std::stoul(window_), middle.x, middle.y) == colour;
        },
        deadline);
}

void RealProgram::focusAnotherWindow() {
    std::string why;
    other_ = ChildProcess::start({"xmessage", "-name", "altro", "altro"}, environment_, dir_,
                                 dir_ + "/xmessage.log", why);
    ASSERT_TRUE(other_) << why;
    int status = 0;
    const std::string out =
        captureOutput({"xdotool", "search", "--sync", "--name", "altro"}, environment_, status);
    ASSERT_EQ(status, 0) << "xmessage's window did not appear";
    const std::string id = out.substr(0, out.find('\n'));
    xdo({"mousemove", "--window", id, "5", "5"});
    xdo({"windowfocus", "--sync", id});
}

void RealProgram::makeRightTone() {
    makeFixture(kRightFile, "synth 40 sine " + std::to_string(int(kRightHz)) + " vol 0.4");
}

void RealProgram::playRightToneAndChooseLeft() {
    record();
    clickRow(places::kRightFileList, 1, 1);
    click(places::kRightPlay);
    rightPlayAt_ = clickedAt_;
    // The left deck is touched once the right deck's tone has been heard for a while, so the
    // recording holds a stretch of it from before anything happens to the left deck.
    constexpr double kHeardBefore = 0.5;  // seconds
    std::size_t from = 0;  // where the onset is looked for next
    EXPECT_TRUE(waitForHeard(
        [&](const Recording& r) {
            const std::size_t onset = toneOnset(r, kRightHz, from);
            if (onset == r.frames()) from = r.frames() - std::min(r.frames(), r.at(0.01));
            return onset + static_cast<std::size_t>(kHeardBefore * r.rate) <= r.frames();
        },
        5s))
        << "the right deck's tone was not heard\n" << log();
    clickRow(places::kLeftFileList, 0, 2);
}

std::vector<std::string> RealProgram::messageBoxes() {
    std::vector<std::string> ids = titledWindows();
    std::erase(ids, window_);
    return ids;
}

std::string RealProgram::takeMessageBox(std::size_t logBefore) {
    std::vector<std::string> shown;
    if (!waitUntil([&] { return !(shown = messageBoxes()).empty(); }, kBoxWithin, 100ms)) return {};
    boxShownAt_ = sinceRecordStart();
    EXPECT_EQ(shown.size(), 1u) << "one message box at a time";
    const std::string all = log();
    const std::size_t at = all.find("turnova: ", std::min(logBefore, all.size()));
    EXPECT_NE(at, std::string::npos) << "a box came up but nothing was logged\n" << all;
    std::string message = at == std::string::npos ? std::string("(not logged)") : all.substr(at + 9);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    xdo({"windowfocus", "--sync", shown[0]});
    xdo({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return messageBoxes().empty(); }, kBoxWithin, 100ms)) << "Return closes the box";
    return message;
}

RightTone RealProgram::measureRightTone(const Recording& heard, double endAt, Span load) {
    RightTone tone;
    if (heard.frames() == 0) return tone;
    std::size_t loudestAt = 0;
    float loudest = 0;
    for (std::size_t i = 0; i < heard.frames(); ++i) {
        const float m = std::max(std::abs(heard.left[i]), std::abs(heard.right[i]));
        if (m > loudest) loudest = m, loudestAt = i;
    }
    EXPECT_LE(loudest, kLoudestFair) << "a sample at " << loudest << " of full scale, "
                                     << double(loudestAt) / heard.rate << " s into the recording";

    const std::size_t window = heard.at(0.01);
    const std::size_t onset = toneOnset(heard, kRightHz);
    if (onset == heard.frames()) {
        ADD_FAILURE() << "the right deck's tone never began";
        return tone;
    }
    // The right deck's onset also waits for its file to load: the lag is a little long, and
    // the tone's end is found in the recording rather than from `endAt`.
    tone.lag = double(onset) / heard.rate - rightPlayAt_;
    tone.onset = onset;
    auto at = [&](double t) { return heard.at(t + tone.lag); };

    std::vector<double> levels;  // from onset on, one per 10 ms
    for (std::size_t i = onset + window; i + window <= heard.frames(); i += window)
        levels.push_back(toneAmplitude(heard, i, i + window, kRightHz));
    const std::size_t steady = std::min(levels.size(), (at(endAt - 0.5) - onset) / window);
    if (steady < 10) {
        ADD_FAILURE() << "no stretch of the right deck's tone to measure";
        return tone;
    }
    tone.median = median({levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(steady)});
    EXPECT_GT(tone.median, 0.1) << "the right deck's tone is heard";
    auto isQuiet = [&](double l) { return l < 0.5 * tone.median; };
    const std::size_t last = levels.size() - 1 - std::size_t(std::find_if_not(levels.rbegin(), levels.rend(), isQuiet) - levels.rbegin());
    tone.end = onset + (last + 1) * window;
    EXPECT_NEAR(double(tone.end) / heard.rate, double(at(endAt)) / heard.rate, 0.5) << "the tone ends at the stop or the program's end";
    // The last two windows hold the ending's fade.
    tone.worst = *std::min_element(levels.begin(), levels.begin() + std::max<std::size_t>(last, 2) - 1) / tone.median;
    struct Cuts {
        std::size_t windows = 0, quiet = 0, dips = 0, longestRun = 0, run = 0;
        std::ostringstream where;  // seconds of the recording
    } outside, during;
    const std::size_t loadFrom = at(load.from), loadTo = at(load.to);
    for (std::size_t k = 0; k <= last; ++k) {
        const std::size_t frame = onset + (k + 1) * window;
        Cuts& c = frame > loadFrom && frame <= loadTo + window ? during : outside;
        ++c.windows;
        c.run = isQuiet(levels[k]) ? c.run + 1 : 0;
        c.quiet += c.run > 0;
        c.longestRun = std::max(c.longestRun, c.run);
        if (c.run == 1) ++c.dips;
        if (c.run > 0) c.where << " " << double(frame) / heard.rate;
    }
    if (outside.dips > 0) std::cerr << "short dips in the right deck's tone at" << outside.where.str() << " s\n";
    EXPECT_TRUE(outside.dips <= kShortDipsAllowed && outside.longestRun <= kShortDipWindows)
        << "gap in the right deck's tone: " << outside.dips << " dips, the longest " << outside.longestRun * 10
        << " ms, of " << outside.windows << " windows of 10 ms, under half the median at" << outside.where.str()
        << " s of the recording";
    if (during.windows > 0) {
        std::cerr << "while the file loaded: " << during.dips << " cuts in the right deck's tone, the longest "
                  << during.longestRun * 10 << " ms, " << during.quiet << " of " << during.windows << " windows of 10 ms\n";
        EXPECT_TRUE(double(during.quiet) <= kLoadCutShare * double(during.windows) && during.longestRun <= kLoadCutWindows)
            << "the right deck is held up while the file loads: cut at" << during.where.str() << " s of the recording";
    }
    tone.measured = true;
    return tone;
}

// A stream closed with the server's queue unplayed cuts the tone at full level (0.96 of it was
// measured so). The loudest millisecond of those twenty is the measure, so that a cut of the
// machine's there (see kLoadCutShare) is not taken for the end.
void RealProgram::expectEndHeardWhole(const Recording& heard) {
    constexpr double kHeardWholeBelow = 0.35;
    const std::size_t end = heard.soundEnd();
    const std::size_t ms = heard.at(0.001);
    ASSERT_GT(end, 31 * ms) << "no sound to the end of the recording";
    const auto level = [&](std::size_t to) { return heard.rms(0, to - ms, to) + heard.rms(1, to - ms, to); };
    double before = 0;
    for (std::size_t back = 10; back <= 30; ++back) before = std::max(before, level(end - back * ms));
    ASSERT_GT(before, 0) << "silence for the 30 ms before the end of the sound";
    const double last = level(end);
    std::cerr << "the last millisecond of sound at " << last / before << " of the level 10 to 30 ms before\n";
    EXPECT_LT(last / before, kHeardWholeBelow) << "the end is cut off, not faded";
}

void RealProgram::record() {
    std::string why;
    ASSERT_TRUE(sound_->startRecording(dir_ + "/heard.wav", why)) << why;
    recordStart_ = std::chrono::steady_clock::now();
}

Recording RealProgram::stopRecording() {
    sound_->stopRecording();
    std::string why;
    Recording r = Recording::read(dir_ + "/heard.wav", why);
    EXPECT_GT(r.frames(), 0u) << why;
    return r;
}

Recording RealProgram::heardSoFar() {
    std::string why;
    return Recording::readSoFar(dir_ + "/heard.wav", why);
}

bool RealProgram::waitForHeard(const std::function<bool(const Recording&)>& condition,
                               std::chrono::milliseconds deadline) {
    // Each look reads the whole recording so far: a few MB at most.
    return waitUntil([&] { return condition(heardSoFar()); }, deadline, 50ms);
}

bool RealProgram::waitForRecorded(double seconds) {
    // The recording runs in time with the clock, behind it by the recorder's latency only.
    const auto deadline = std::chrono::milliseconds(static_cast<long>(1000 * seconds - 1000 * sinceRecordStart())) + 5s;
    return waitForHeard([&](const Recording& r) { return r.rate > 0 && double(r.frames()) / r.rate >= seconds; },
                        deadline);
}

double RealProgram::sinceRecordStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStart_).count();
}

std::string RealProgram::log() const {
    std::ifstream in(dir_ + "/program.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void RealProgram::expectNoSanitizerReport() const {
    const std::string text = log();
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

}  // namespace turnova::test
