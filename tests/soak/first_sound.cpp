// Click to first sound in the real program, outside CI (scripts/first-sound runs it): a JACK
// server of its own on the dummy driver at 128 frames, the program under a private X server with
// one file in its folder, and a recording JACK client that timestamps every frame. The play
// button is pressed through XTest at time t; the figure is the time of the first recorded frame
// of the file's tone, less t, plus the playback latency JACK reports for its physical ports.
//
//     first_sound [runs]     default 5 runs of each file, the program started afresh for each
//
// Each file is a tone from its first frame to its last, written in full (no holes) and read once
// before the runs, so that it is in the page cache as a file played a moment ago is. The first
// row, a file of 1 MB whose load is over at once, is the peer: what the click, the loop and the
// output take without a load; every other file's median is set beside it.
//
// Exit status 0 when every file's median is within kTargetMs, 1 when one is not, 2 when the
// figures could not be taken.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/real_program.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/median.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The period the JACK server runs at, frames: the goal period of the latency figures.
constexpr int kPeriod = 128;
// Every file's median click to first sound may be this long, from the issue that asked for play
// at once: a human hears a 20 ms delay after a click as immediate.
constexpr double kTargetMs = 20.0;
// The tone's level, of full scale, and the level a recorded frame must reach to be taken for it:
// far above the dummy driver's exact silence, far below the tone.
constexpr double kToneLevel = 0.5;
constexpr double kHeardLevel = 0.01;
// How long a click may take to be heard before the run counts as unheard: a load of gigabytes
// that held play back would take seconds.
constexpr auto kHeardWithin = 30s;
// Bytes written at a time while a file is made.
constexpr std::size_t kWriteBlockBytes = std::size_t{8} << 20;
// Free disk to leave beside the files.
constexpr std::int64_t kDiskMarginBytes = std::int64_t{1} << 30;

struct TestFile {
    const char* name;
    std::int64_t sampleBytes;
    int bits;  // per sample, integer PCM
    int rate;  // frames per second
};
constexpr int kChannels = 2;
// The sizes the issue measured before play started at once, and the peer first.
constexpr TestFile kFiles[] = {
    {"1 MB 16-bit (the peer)", 1'000'000, 16, 44100},
    {"50 MB 16-bit", 50'000'000, 16, 44100},
    {"500 MB 16-bit", 500'000'000, 16, 44100},
    {"3 GiB 16-bit", std::int64_t{3} << 30, 16, 44100},
    {"2 GiB 24-bit 96 kHz", std::int64_t{2} << 30, 24, 96000},
};

void say(const std::string& line) { std::cout << line << std::endl; }

// A RIFF WAVE file of a 441 Hz tone (480 Hz at 96 kHz: 100 or 200 frames a cycle, so that one
// block of whole cycles repeats), every byte written, then read once into the page cache.
bool writeToneFile(const std::string& path, const TestFile& f, std::string& why) {
    const int bytesPerSample = f.bits / 8;
    const int frameBytes = kChannels * bytesPerSample;
    const int cycleFrames = f.rate / (f.rate == 96000 ? 480 : 441);
    std::string cycle;
    for (int i = 0; i < cycleFrames; ++i) {
        const double v = kToneLevel * std::sin(2 * M_PI * i / cycleFrames);
        const auto q = static_cast<std::int64_t>(std::lround(v * (f.bits == 16 ? 32767.0 : 8388607.0)));
        for (int c = 0; c < kChannels; ++c) putLittleEndian(cycle, static_cast<std::uint64_t>(q), bytesPerSample);
    }
    std::string block;
    while (block.size() + cycle.size() <= kWriteBlockBytes) block += cycle;
    const std::int64_t dataBytes = f.sampleBytes / frameBytes * frameBytes;
    const std::string head = pcmWaveHeader(kChannels, f.rate, f.bits, dataBytes);
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (std::int64_t left = dataBytes; left > 0 && out;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= static_cast<std::int64_t>(n);
    }
    out.close();
    if (!out) return why = "cannot write " + path + ": " + std::strerror(errno), false;
    if (!readThrough(path)) return why = "cannot read " + path + " back: " + std::strerror(errno), false;
    return true;
}

// One run: the program started in `music` (which holds one file), the file chosen, play pressed;
// milliseconds from the press to the first frame of the tone heard, or a negative number with
// why set.
double clickToFirstSound(const JackServer& jack, const XServer& x, const std::string& music, const std::string& logPath,
                         std::string& why) {
    const std::vector<std::string> environment = jack.environment(x.environment());
    JackRecorder recorder(jack.name(), why, std::chrono::duration<double>(kHeardWithin).count() + 30);
    if (!recorder.active()) return -1;
    WindowDriver driver(x.display(), environment);
    if (!driver.open()) return why = "cannot open the display", -1;
    auto program = ChildProcess::start({TURNOVA_BINARY}, environment, music, logPath, why);
    if (!program) return -1;
    const auto end = [&] {
        driver.xdo({"key", "Escape"});
        program->waitFor(5000ms);
    };
    const std::vector<std::string> windows = driver.titledWindows(true);
    if (windows.empty()) return why = "no window appeared\n" + lastWords(logPath), -1;
    const std::string window = windows[0];
    std::vector<std::string> ports;
    waitUntil([&] { return (ports = recorder.ports("^turnova:", JackPortIsOutput)).size() >= 2; }, 5s, 20ms);
    if (ports.size() < 2) return end(), why = "no output ports of the program in the JACK graph\n" + lastWords(logPath), -1;
    if (!recorder.record(ports[0], ports[1], why)) return end(), -1;
    const std::uint32_t playbackFrames = recorder.playbackLatency("system:playback_1");

    // The file, the list's first row: chosen with a double click, as a user chooses it.
    const Place& files = places::kLeftFileList;
    if (driver.click(window, files, 2, 0.3, 150.0 / files.height).outcome != WindowDriver::Outcome::Taken)
        return end(), why = "the program did not take the double click on the file", -1;
    const Place& play = places::kLeftPlay;
    const Pixel onPlay = middleOf(play);
    if (!driver.xdo({"mousemove", "--sync", "--window", window, std::to_string(onPlay.x), std::to_string(onPlay.y)}))
        return end(), why = "xdotool could not move the pointer onto play", -1;
    if (!driver.caughtUp(window)) return end(), why = "the program does not answer", -1;
    Display* display = XOpenDisplay(x.display().c_str());
    if (!display) return end(), why = "cannot open " + x.display(), -1;
    // Both halves of the click at once: the button acts on the release, which follows at once.
    const std::uint64_t pressed = JackRecorder::now();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);

    std::size_t from = 0;
    std::size_t heard = 0;
    bool found = false;
    waitUntil(
        [&] {
            const std::size_t frames = recorder.frames();
            for (; from < frames && !found; ++from)
                if (recorder.timeOfFrame(from) >= static_cast<double>(pressed) &&
                    std::fabs(recorder.left()[from]) >= kHeardLevel)
                    found = true, heard = from;
            return found;
        },
        kHeardWithin, 1ms);
    recorder.stop();
    end();
    if (!found) return why = "play was not heard within " + std::to_string(kHeardWithin.count()) + " s\n" + lastWords(logPath), -1;
    const double heardUs = recorder.timeOfFrame(heard) + 1e6 * playbackFrames / recorder.rate();
    return (heardUs - static_cast<double>(pressed)) / 1000.0;
}

std::string list(const std::vector<double>& v) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(2);
    for (std::size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 5) {
        std::cerr << "usage: first_sound [runs (5 or more)]\n";
        return 2;
    }
    // Not /tmp, which may be memory: the files take gigabytes of disk.
    char pattern[] = "/var/tmp/turnova-first-sound-XXXXXX";
    if (!mkdtemp(pattern)) return say("cannot make a directory in /var/tmp"), 2;
    const std::string dir = pattern;
    // One file is on disk at a time: each goes once its runs are over.
    std::int64_t needed = 0;
    for (const TestFile& f : kFiles) needed = std::max(needed, f.sampleBytes);
    needed += kDiskMarginBytes;
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0 ||
        static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize) < needed) {
        fs::remove_all(dir);
        return say("first_sound: " + std::to_string(needed >> 20) + " MiB of free disk needed in /var/tmp"), 2;
    }
    std::string why;
    auto jack = JackServer::start(kPeriod, why);
    if (!jack) return fs::remove_all(dir), say("no JACK server: " + why), 2;
    auto x = XServer::start(why);
    if (!x) return fs::remove_all(dir), say(why), 2;

    say("click to first sound, ms: JACK dummy driver at " + std::to_string(kPeriod) +
        " frames, its playback latency included; every file in the page cache; " + std::to_string(runs) +
        " runs of each, the program started afresh for each");
    std::vector<double> medians;
    bool met = true;
    int status = 0;
    for (std::size_t k = 0; k < std::size(kFiles) && status == 0; ++k) {
        const TestFile& f = kFiles[k];
        const std::string music = dir + "/music-" + std::to_string(k);
        fs::create_directory(music);
        const std::string path = music + "/file.wav";
        if (!writeToneFile(path, f, why)) {
            say(why);
            status = 2;
            break;
        }
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            const double t = clickToFirstSound(*jack, *x, music, dir + "/program.log", why);
            if (t < 0) {
                say(std::string(f.name) + ": " + why);
                status = 2;
                break;
            }
            ms.push_back(t);
        }
        fs::remove(path);
        if (status != 0) break;
        const double m = median(ms);
        medians.push_back(m);
        const bool ok = m <= kTargetMs;
        met = met && ok;
        char row[256];
        std::snprintf(row, sizeof row, "  %-24s min %7.2f  median %7.2f  max %7.2f   %5.2fx the peer   target <= %.0f ms  %s",
                      f.name, *std::min_element(ms.begin(), ms.end()), m, *std::max_element(ms.begin(), ms.end()),
                      m / medians.front(), kTargetMs, ok ? "met" : "missed");
        say(row);
        say("      runs: " + list(ms));
    }
    fs::remove_all(dir);
    if (status != 0) return status;
    return met ? 0 : 1;
}
