// How long play takes to sound: from the buffer's creation (the file opened and its header
// checked, the load started behind it) to the first block the mixer renders with the file's
// sound in it, for files of 50 MB to 3 GiB. Beside the limit for the same start: opening the file
// through libsndfile and decoding its first 100 ms, as a player that reads ahead only that much
// would. Every file is in the page cache (written, then read once); all but its first 16 MiB is a
// hole, which the page cache serves as zeros, so the figure is the loader's start and not the
// disk's. Built, not run by ctest; exits 1 when a target is missed, 2 when the figures could not
// be taken.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_report.h"
#include "platform/sound/sound_system.h"
#include "tests/support/wave_fixture.h"

using namespace turnova;
using bench::format;
using bench::Row;
using bench::spreadOf;
using bench::Verdict;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;
// Milliseconds: what a user hears as at once, a frame of video.
constexpr double kTargetMs = 20.0;
constexpr std::int64_t kSoundedBytes = std::int64_t{16} << 20;  // written at the start of each file
constexpr int kBlockFrames = 256;                                // the mixer's block while timing
constexpr int kOutputRate = 48000;                               // samples per second
// Between two renders while waiting for the sound: the loader shares the one core.
constexpr std::chrono::microseconds kPollEvery{50};

struct File {
    const char* name;
    std::int64_t sampleBytes;
    int sampleRate;  // Hz
    int bitsPerSample;
};
constexpr File kFiles[] = {
    {"50 MB, 16-bit", 50'000'000, 44100, 16},
    {"500 MB, 16-bit", 500'000'000, 44100, 16},
    {"3 GiB, 16-bit", std::int64_t{3} << 30, 44100, 16},
    {"2 GiB, 24-bit 96 kHz", std::int64_t{2} << 30, 96000, 24},
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A stereo PCM wave of `file`'s size: a loud pattern in its first kSoundedBytes, a hole after.
bool writeFile(const std::string& path, const File& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const int frameBytes = 2 * file.bitsPerSample / 8;
    const std::int64_t dataBytes = file.sampleBytes / frameBytes * frameBytes;
    const std::string head = test::pcmWaveHeader(2, file.sampleRate, file.bitsPerSample, dataBytes);
    std::string sound;
    for (std::int64_t i = 0; static_cast<std::int64_t>(sound.size()) < kSoundedBytes; ++i) {
        const auto v = static_cast<std::int64_t>(std::lround(0.5 * std::sin(0.05 * double(i)) * 8388607.0));
        test::putLittleEndian(sound, static_cast<std::uint64_t>(file.bitsPerSample == 16 ? v >> 8 : v), file.bitsPerSample / 8);
    }
    bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    ok = ok && ::pwrite(fd, sound.data(), sound.size(), static_cast<off_t>(head.size())) == static_cast<ssize_t>(sound.size());
    ok = ok && ::ftruncate(fd, static_cast<off_t>(head.size() + dataBytes)) == 0;
    return ::close(fd) == 0 && ok;
}

// Reads the whole file once, so that every run finds it in the page cache.
bool readOnce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> block(std::size_t{8} << 20);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0) {
    }
    ::close(fd);
    return n == 0;
}

// Ours: creation of the buffer to the first rendered block that is not silence, in ms; < 0 when
// the sound never came.
double timeFirstSound(sound::MixerSoundSystem& system, const std::string& path) {
    std::vector<float> out(2 * kBlockFrames);
    const auto start = Clock::now();
    auto buffer = system.openDevice()->createBufferFromFile(path);
    buffer->play();
    for (;;) {
        system.render(out.data(), kBlockFrames);
        for (const float s : out)
            if (s != 0.0f) {
                const double elapsed = ms(Clock::now() - start);
                buffer.reset();
                system.loader()->waitUntilIdle(std::chrono::seconds(10));
                return elapsed;
            }
        if (Clock::now() - start > std::chrono::seconds(10)) return -1;
        std::this_thread::sleep_for(kPollEvery);
    }
}

// The limit: the file opened and its first 100 ms decoded to floats, in ms; < 0 on failure.
double timeOpenAndFirst100ms(const std::string& path, int sampleRate) {
    std::vector<float> first(static_cast<std::size_t>(2 * sampleRate / 10));
    const auto start = Clock::now();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return -1;
    const sf_count_t got = sf_readf_float(file, first.data(), sampleRate / 10);
    sf_close(file);
    const double elapsed = ms(Clock::now() - start);
    return got == sampleRate / 10 && first[2000] != 0.0f ? elapsed : -1;
}

}  // namespace

int main() {
    const int cpu = bench::pinToOneCore();  // before the loader thread, which inherits it
    if (cpu < 0) {
        std::fprintf(stderr, "first_sound_bench: cannot pin to one core: %s\n", std::strerror(errno));
        return 2;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "turnova-first-sound-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::fprintf(stderr, "first_sound_bench: cannot make a folder: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("first_sound_bench: pinned to CPU %d, the loader thread with it; files in %s\n", cpu, dir.c_str());
    std::printf("ours: the buffer's creation to the first %d-frame block with sound, the mixer rendered every %lld us;\n"
                "  the limit: sf_open and sf_readf_float of the first 100 ms; target <= %.0f ms each\n",
                kBlockFrames, static_cast<long long>(kPollEvery.count()), kTargetMs);
    auto system = sound::makeOfflineSoundSystem(kOutputRate, sound::Loading::Behind);
    system->setBlockFrames(kBlockFrames);
    bench::Report report("first_sound_bench");
    bool failed = false;
    for (const File& file : kFiles) {
        const std::string path = dir + "/file.wav";
        if (!writeFile(path, file) || !readOnce(path)) {
            std::fprintf(stderr, "first_sound_bench: cannot write %s\n", path.c_str());
            failed = true;
            break;
        }
        std::vector<double> ours, limit;
        for (int i = 0; i < kRuns && !failed; ++i) {
            const double o = timeFirstSound(*system, path);
            const double l = timeOpenAndFirst100ms(path, file.sampleRate);
            if (o < 0 || l < 0) {
                std::fprintf(stderr, "first_sound_bench: %s: %s\n", file.name,
                             o < 0 ? "no sound within 10 s" : "libsndfile could not read the start");
                failed = true;
            }
            ours.push_back(o);
            limit.push_back(l);
        }
        std::filesystem::remove(path);
        if (failed) break;
        const std::string figure = std::string("play to first sound, ") + file.name + " (ms)";
        Row row{figure, "ours"};
        row.value = spreadOf(ours);
        row.format = "%.3f";
        row.target = format("<= %.0f ms", kTargetMs);
        row.verdict = row.value.median <= kTargetMs ? Verdict::Met : Verdict::Missed;
        report.add(row);
        Row peer{figure, "open + first 100 ms (libsndfile)"};
        peer.value = spreadOf(limit);
        peer.format = "%.3f";
        peer.ratio = format("%.2fx", row.value.median / peer.value.median);
        peer.note = "the limit; ratio: ours over it";
        report.add(peer);
    }
    std::filesystem::remove_all(dir);
    if (!report.finish()) return 2;
    if (failed) return 2;
    return report.missed() ? 1 : 0;
}
