// How long loadWaveFile takes, and how much memory it holds at its peak, beside read(2) of the
// file's bytes into fresh memory (the same work) and into memory already faulted in (the limit,
// printed without a verdict). Both files are
// written for real, synced to disk and read once before the runs, so every run reads them from the
// page cache: what is measured is the loader's own cost, not the disk's. Then each encoding (8, 16,
// 24 and 32-bit integers, 32 and 64-bit float) in a file of 200 MB of samples, its load as speed
// beside read(2) of the same file into fresh memory of the samples' size, the rest past the file's
// bytes written. Built, not run by ctest;
// exits 1 when a target is missed, 2 when the figures could not be taken.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/wave_loader.h"
#include "tests/support/wave_fixture.h"

using namespace turnova;
using bench::format;
using bench::Row;
using bench::Spread;
using bench::spreadOf;
using bench::Verdict;
using Clock = std::chrono::steady_clock;

namespace {

// The two files: 16-bit stereo at 44100 Hz, sample data of these sizes.
constexpr std::int64_t kSmallSampleBytes = 200'000'000;                 // 200 MB: a long mix
constexpr std::int64_t kLargeSampleBytes = std::int64_t{3} << 30;       // 3 GiB: past 2^31, below RIFF's 4 GiB
constexpr int kChannels = 2;
constexpr int kSampleRate = 44100;                                      // Hz
constexpr int kBytesPerSample = 2;
constexpr std::int64_t kHeaderBytes = 44;  // test::pcmWaveHeader's: RIFF + 'fmt ' (16) + 'data' headers

// Runs of each side per figure; the rules for every figure ask for at least five.
constexpr int kSmallRuns = 7;
constexpr int kLargeRuns = 5;

// Against read(2) into fresh memory (the same work: a load must take new memory and fill it), the
// loader may add only its header parsing and its piecewise reads through libsndfile.
constexpr double kFreshTimeTarget = 1.15;
// The samples themselves and nothing of their size beside them: read buffers of a few MiB fit in
// the 5 % (10 MB of the 200 MB file).
constexpr double kMemoryTarget = 1.05;

// Each encoding's figure: a file of this many bytes of samples, stereo at kSampleRate, timed as
// many runs as the small file. Its load must go at least kEncodingSpeedTarget times as fast as
// read(2) of the same bytes into fresh memory: decoding at memory speed.
constexpr std::int64_t kEncodingSampleBytes = 200'000'000;
constexpr double kEncodingSpeedTarget = 0.8;
struct Encoding {
    const char* name;
    int subtype;        // libsndfile's
    int bytesPerSample;  // in the file
};
constexpr Encoding kEncodings[] = {{"8-bit", SF_FORMAT_PCM_U8, 1},   {"16-bit", SF_FORMAT_PCM_16, 2},
                                   {"24-bit", SF_FORMAT_PCM_24, 3},  {"32-bit", SF_FORMAT_PCM_32, 4},
                                   {"32-bit float", SF_FORMAT_FLOAT, 4}, {"64-bit float", SF_FORMAT_DOUBLE, 8}};

// Free disk the large figure needs beyond its file, so that the disk is not filled to the brim.
constexpr std::int64_t kDiskMarginBytes = std::int64_t{512} << 20;
// Memory the large figure needs: the file in the page cache, the read(2) buffer, one load's
// samples, and this much for everything else.
constexpr std::int64_t kMemoryMarginBytes = std::int64_t{1} << 30;

// The samples written: a pattern of this many 16-bit values (2 MiB) repeated, noise-like so that
// nothing on the way can shorten it.
constexpr std::size_t kPatternSamples = std::size_t{1} << 20;
// Bytes handed to one write(2) while the files are made: four copies of the pattern.
constexpr std::size_t kWriteBlockBytes = 4 * kPatternSamples * kBytesPerSample;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::int16_t patternSample(std::size_t i) {
    std::uint32_t x = static_cast<std::uint32_t>(i % kPatternSamples) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<std::int16_t>(x & 0xFFFF);
}

bool writeFully(int fd, const char* data, std::size_t size, std::string& why) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A plain RIFF WAVE file of `sampleBytes` of pattern samples, every byte on disk (no holes), and
// synced so that no writeback runs during the timed runs.
bool writeWave(const std::string& path, std::int64_t sampleBytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const std::string head = test::pcmWaveHeader(kChannels, kSampleRate, 8 * kBytesPerSample, sampleBytes);
    std::vector<std::int16_t> block(kWriteBlockBytes / kBytesPerSample);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternSample(i);
    bool ok = writeFully(fd, head.data(), head.size(), why);
    for (std::int64_t done = 0; ok && done < sampleBytes;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kWriteBlockBytes, sampleBytes - done));
        ok = writeFully(fd, reinterpret_cast<const char*>(block.data()), n, why);
        done += static_cast<std::int64_t>(n);
    }
    if (ok && ::fdatasync(fd) != 0) {
        why = std::string("fdatasync: ") + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

// The share of the file's pages that the page cache holds now, 0..1; nothing when it cannot tell.
std::optional<double> cachedShare(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::optional<double> share;
    if (::mincore(map, size, resident.data()) == 0)
        share = static_cast<double>(std::count_if(resident.begin(), resident.end(),
                                                  [](unsigned char r) { return r & 1; })) /
                static_cast<double>(resident.size());
    ::munmap(map, size);
    return share;
}

// An anonymous buffer, faulted in once, so that the read(2) runs pay for the copy and nothing else.
class FaultedBuffer {
public:
    explicit FaultedBuffer(std::size_t bytes) : bytes_(bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        std::memset(p, 1, bytes);
        data_ = static_cast<char*>(p);
    }
    ~FaultedBuffer() {
        if (data_) ::munmap(data_, bytes_);
    }
    FaultedBuffer(const FaultedBuffer&) = delete;
    FaultedBuffer& operator=(const FaultedBuffer&) = delete;
    char* data() const { return data_; }

private:
    std::size_t bytes_;
    char* data_ = nullptr;
};

// Reads into fresh memory, as the loader does: the same work as a load, less
// the parsing and the library. Seconds, or a negative number when it could not.
double timeFreshRead(const std::string& path, std::size_t fileBytes);
// The same into `memoryBytes` of fresh memory, the rest of which (past the file's bytes) is then
// written too: the bytes a load reads, and as much fresh memory as its samples take.
double timeFreshReadFilling(const std::string& path, std::size_t fileBytes, std::size_t memoryBytes);

// The anchor: open, read(2) every byte of the file, close. Seconds, or a negative number when the
// file could not be read whole.
double timePlainRead(const std::string& path, char* into, std::size_t fileBytes) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < fileBytes) {
        const ssize_t n = ::read(fd, into + done, fileBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const double elapsed = seconds(Clock::now() - start);
    return done == fileBytes ? elapsed : -1;
}

double timeFreshRead(const std::string& path, std::size_t fileBytes) {
    return timeFreshReadFilling(path, fileBytes, fileBytes);
}

double timeFreshReadFilling(const std::string& path, std::size_t fileBytes, std::size_t memoryBytes) {
    const auto start = Clock::now();
    void* p = ::mmap(nullptr, memoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t reading = std::min(fileBytes, memoryBytes);
    std::size_t done = 0;
    while (fd >= 0 && done < reading) {
        const ssize_t n = ::pread(fd, static_cast<char*>(p) + done, reading - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (done == reading) std::memset(static_cast<char*>(p) + reading, 0, memoryBytes - reading);
    const double elapsed = seconds(Clock::now() - start);
    ::munmap(p, memoryBytes);  // as a load's samples are freed after its timing
    return done == reading ? elapsed : -1;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct LoadRun {
    double seconds = -1;         // negative: the load failed or returned the wrong samples
    double peakBytes = 0;        // VmHWM during the load minus VmRSS before it
    long pageFaults = 0;         // minor faults the process took during the load
    bool keptAfterDrop = false;  // someone still held the samples once the run let go of them
    std::string error;
};

// One load, timed; the samples are checked, then let go of before the next run.
LoadRun timeLoad(const std::string& path, std::int64_t sampleBytes) {
    LoadRun run;
    const long residentKb = statusKb("VmRSS:");
    if (!resetPeak()) {
        run.error = "cannot reset the peak through /proc/self/clear_refs";
        return run;
    }
    std::weak_ptr<const sound::WaveData> watch;
    try {
        struct rusage before {}, after {};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        auto wave = sound::loadWaveFile(path);
        const double elapsed = seconds(Clock::now() - start);
        ::getrusage(RUSAGE_SELF, &after);
        run.pageFaults = after.ru_minflt - before.ru_minflt;
        run.peakBytes = static_cast<double>(statusKb("VmHWM:") - residentKb) * 1024.0;
        const std::int64_t frames = sampleBytes / (kChannels * kBytesPerSample);
        const std::int64_t probes[] = {0, frames / 3, frames - 1};
        bool right = wave->channels == kChannels && wave->sampleRate == kSampleRate && wave->frames == frames;
        for (std::int64_t f : probes)
            for (int c = 0; right && c < kChannels; ++c)
                right = wave->sample(f, c) ==
                        patternSample(static_cast<std::size_t>(f * kChannels + c)) * (1.0f / 32768.0f);
        if (!right) run.error = "the loaded samples are not the ones written";
        else run.seconds = elapsed;
        watch = wave;
    } catch (const sound::SoundError& e) {
        run.error = e.what();
    }
    run.keptAfterDrop = !watch.expired();
    return run;
}

struct Figure {
    std::vector<Row> rows;
    std::vector<std::string> notes;
    bool failed = false;  // could not be measured although it was meant to be
};

// Both rows of one file: load time beside read(2), and a load's peak memory beside its samples.
Figure measure(const std::string& label, const std::string& path, std::int64_t sampleBytes, int runs) {
    Figure figure;
    const auto fileBytes = static_cast<std::size_t>(kHeaderBytes + sampleBytes);
    FaultedBuffer buffer(fileBytes);
    if (!buffer.data()) {
        figure.notes.push_back(label + ": no memory for the read(2) buffer (" + std::strerror(errno) + ")");
        figure.failed = true;
        return figure;
    }
    if (timePlainRead(path, buffer.data(), fileBytes) < 0) {  // the first read: into the page cache
        figure.notes.push_back(label + ": cannot read " + path);
        figure.failed = true;
        return figure;
    }
    const auto cachedBefore = cachedShare(path);

    std::vector<double> ours, anchor, fresh, peaks, faults;
    bool kept = false;
    auto runOurs = [&] {
        const LoadRun run = timeLoad(path, sampleBytes);
        if (run.seconds < 0) {
            figure.notes.push_back(label + ": the load failed: " + run.error);
            return false;
        }
        ours.push_back(run.seconds);
        peaks.push_back(run.peakBytes);
        faults.push_back(static_cast<double>(run.pageFaults));
        kept = kept || run.keptAfterDrop;
        return true;
    };
    auto runAnchor = [&] {
        const double s = timePlainRead(path, buffer.data(), fileBytes);
        if (s < 0) {
            figure.notes.push_back(label + ": cannot read " + path);
            return false;
        }
        anchor.push_back(s);
        return true;
    };
    auto runFresh = [&] {
        const double s = timeFreshRead(path, fileBytes);
        if (s < 0) {
            figure.notes.push_back(label + ": cannot read " + path + " into fresh memory");
            return false;
        }
        fresh.push_back(s);
        return true;
    };
    for (int i = 0; i < runs; ++i) {
        // The arms take turns at going first, so that none always follows another's mess.
        const std::function<bool()> arms[] = {runOurs, runFresh, runAnchor};
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) ok = arms[(i + k) % 3]();
        if (!ok) {
            figure.failed = true;
            return figure;
        }
    }
    const auto cachedAfter = cachedShare(path);
    if (kept) {
        figure.notes.push_back(label + ": the samples outlived the last owner of the loaded data; later runs may "
                                       "not have loaded anew");
        figure.failed = true;
    }

    const Spread o = spreadOf(ours), a = spreadOf(anchor), f = spreadOf(fresh), p = spreadOf(peaks);
    const std::string time = label + " load (s)";
    Row loadRow{time, "ours"};
    loadRow.value = o;
    loadRow.format = "%.4f";
    figure.rows.push_back(loadRow);
    auto anchorRow = [&](const std::string& name, const Spread& anchorTimes) {
        Row r{time, name};
        r.value = anchorTimes;
        r.format = "%.4f";
        r.ratio = format("%.3fx", o.median / anchorTimes.median);
        return r;
    };
    Row freshRow = anchorRow("read(2) into fresh memory", f);
    freshRow.target = format("<= %.2fx", kFreshTimeTarget);
    freshRow.verdict = o.median / f.median <= kFreshTimeTarget ? Verdict::Met : Verdict::Missed;
    figure.rows.push_back(freshRow);
    // The loader takes fresh memory for every load, and the kernel zeroes each fresh page before
    // the copy writes it: this read skips that pass, so it is the limit, not a target.
    Row faultedRow = anchorRow("read(2) into faulted memory", a);
    faultedRow.note = "the limit for a load into fresh memory: no verdict";
    figure.rows.push_back(faultedRow);

    // What fresh pages cost read(2), the two reads differing by them alone, against the load's
    // time: above 100 % the load takes its fresh memory for less than read(2) pays for it.
    std::vector<double> shares;
    for (std::size_t i = 0; i < ours.size(); ++i) shares.push_back(100.0 * (fresh[i] - anchor[i]) / ours[i]);
    Row faultRow{label + " load: read(2)'s cost of fresh pages, of the load's time (%)", "ours"};
    faultRow.value = spreadOf(shares);
    faultRow.note = format("(fresh - faulted read) / load, run by run; %.0f minor faults per load", spreadOf(faults).median);
    figure.rows.push_back(faultRow);

    const std::string memoryFigure = label + " peak memory (MB)";
    Row memory{memoryFigure, "ours"};
    memory.value = {p.min / 1e6, p.median / 1e6, p.max / 1e6};
    figure.rows.push_back(memory);
    Row samples{memoryFigure, "the sample bytes"};
    const double sampleMb = static_cast<double>(sampleBytes) / 1e6;
    samples.value = {sampleMb, sampleMb, sampleMb};
    samples.ratio = format("%.3fx", p.max / static_cast<double>(sampleBytes));
    samples.target = format("<= %.2fx", kMemoryTarget);
    samples.verdict = p.max / static_cast<double>(sampleBytes) <= kMemoryTarget ? Verdict::Met : Verdict::Missed;
    samples.note = "largest peak of the runs";
    figure.rows.push_back(samples);

    auto list = [](const std::vector<double>& v) {
        std::string text;
        for (double x : v) text += (text.empty() ? "" : " ") + format("%.4f", x);
        return text;
    };
    figure.notes.push_back(label + ": seconds of each run, in order: ours " + list(ours) + "; read(2) into fresh memory " +
                           list(fresh) + "; read(2) into faulted memory " + list(anchor));
    auto percent = [](const std::optional<double>& s) { return s ? format("%.1f %%", 100 * *s) : std::string("unknown"); };
    figure.notes.push_back(label + ": " + std::to_string(runs) + " runs of each side; the page cache held " +
                           percent(cachedBefore) + " of the file before the runs and " + percent(cachedAfter) +
                           " after; largest peak " + format("%.1f", p.max / 1e6) + " MB");
    return figure;
}

// A stereo file of `encoding` holding kEncodingSampleBytes of pattern samples, written through
// libsndfile and synced.
bool writeEncoded(const std::string& path, const Encoding& encoding, std::int64_t& frames, std::string& why) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | encoding.subtype;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        why = sf_strerror(nullptr);
        return false;
    }
    frames = kEncodingSampleBytes / (kChannels * encoding.bytesPerSample);
    std::vector<float> block(kPatternSamples);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternSample(i) * (1.0f / 32768.0f);
    bool ok = true;
    for (std::int64_t done = 0; ok && done < frames;) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()) / kChannels, frames - done);
        ok = sf_writef_float(file, block.data(), n) == n;
        done += n;
    }
    if (!ok) why = sf_strerror(file);
    sf_close(file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return ok;
}

// One encoding: the load beside read(2) of the same file into fresh memory, as throughput.
Figure measureEncoding(const Encoding& encoding, const std::string& dir) {
    Figure figure;
    const std::string label = encoding.name;
    const std::string path = dir + "/encoding.wav";
    std::int64_t frames = 0;
    std::string why;
    if (!writeEncoded(path, encoding, frames, why)) {
        figure.notes.push_back(label + ": cannot write " + path + ": " + why);
        figure.failed = true;
        std::remove(path.c_str());
        return figure;
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    const auto fileBytes = static_cast<std::size_t>(st.st_size);
    std::vector<double> ours, fresh, filling;
    std::size_t memoryBytes = 0;  // what the load's samples take, known after the first load
    timeFreshRead(path, fileBytes);  // into the page cache
    for (int i = 0; i < kSmallRuns && !figure.failed; ++i) {
        for (int k = 0; k < 3; ++k) {
            if ((i + k) % 3 == 0) {
                try {
                    const auto start = Clock::now();
                    auto wave = sound::loadWaveFile(path);
                    const double elapsed = seconds(Clock::now() - start);
                    const float expected = patternSample(kChannels * 12345 + 1) * (1.0f / 32768.0f);
                    if (wave->frames != frames || std::fabs(wave->sample(12345, 1) - expected) > 1.0f / 64) {
                        figure.notes.push_back(label + ": the loaded samples are not the ones written");
                        figure.failed = true;
                        break;
                    }
                    ours.push_back(elapsed);
                    memoryBytes = wave->samples.bytes();
                } catch (const sound::SoundError& e) {
                    figure.notes.push_back(label + ": the load failed: " + e.what());
                    figure.failed = true;
                    break;
                }
            } else {
                // The arm that fills the samples' size waits for the first load to know it.
                const bool fill = (i + k) % 3 == 2;
                if (fill && (memoryBytes == 0 || memoryBytes <= fileBytes)) continue;
                const double s = fill ? timeFreshReadFilling(path, fileBytes, memoryBytes) : timeFreshRead(path, fileBytes);
                if (s < 0) {
                    figure.notes.push_back(label + ": cannot read " + path);
                    figure.failed = true;
                    break;
                }
                (fill ? filling : fresh).push_back(s);
            }
        }
    }
    std::remove(path.c_str());
    if (figure.failed) return figure;
    const Spread o = spreadOf(ours), f = spreadOf(fresh);
    const std::string name = label + " load, 200 MB of samples (s)";
    Row load{name, "ours"};
    load.value = o;
    load.format = "%.4f";
    figure.rows.push_back(load);
    // An anchor's row, as speed: the read's time over the load's; judged only where it is the
    // anchor.
    const auto speedRow = [&](const std::string& arm, const Spread& a, bool judged, const std::string& note) {
        Row row{name, arm};
        row.value = a;
        row.format = "%.4f";
        row.ratio = format("%.3fx", a.median / o.median);
        if (judged) {
            row.target = format(">= %.2fx", kEncodingSpeedTarget);
            row.verdict = a.median / o.median >= kEncodingSpeedTarget ? Verdict::Met : Verdict::Missed;
        }
        row.note = note;
        figure.rows.push_back(row);
    };
    // Where the samples take more memory than the file (8-bit into 16, 24 into 32), a read of the
    // file's bytes writes less memory than the load must: the anchor is the read that writes as
    // much, and the plain read is printed for information.
    const bool widened = memoryBytes > fileBytes;
    speedRow("read(2) into fresh memory", f, !widened,
             widened ? "for information: writes only the file's size of fresh memory"
                     : "ratio: the read's time over the load's, as speed");
    if (widened)
        speedRow(format("read(2) filling %.0f MB fresh", memoryBytes / 1e6), spreadOf(filling), true,
                 "the anchor: the file read once into as much fresh memory as the samples take, the rest written");
    return figure;
}

struct TempDir {
    std::string path;
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::int64_t freeBytes(const std::string& dir) {
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t availableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("MemAvailable:", 0) == 0) return std::stoll(line.substr(13)) * 1024;
    return -1;
}

}  // namespace

int main() {
    // The whole process on one core, set before any thread exists so that every later one
    // (the loader's, if it makes any) inherits it.
    const int cpu = bench::pinToOneCore();
    if (cpu < 0) {
        std::fprintf(stderr, "load_bench: cannot pin to one core: %s\n", std::strerror(errno));
        return 2;
    }

    // The roomier of the two usual places: the large file needs 3 GiB of real disk.
    std::string base;
    std::int64_t baseFree = -1;
    for (const char* candidate : {"/var/tmp", "/tmp"}) {
        const std::int64_t free = freeBytes(candidate);
        if (free > baseFree) {
            base = candidate;
            baseFree = free;
        }
    }
    TempDir dir;
    std::string pattern = base + "/turnova-load-bench-XXXXXX";
    if (baseFree < 0 || !::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "load_bench: cannot make a folder under /var/tmp or /tmp\n");
        return 2;
    }
    dir.path = pattern;
    std::printf("load_bench: pinned to CPU %d; files in %s (%.1f GB free)\n", cpu, dir.path.c_str(), baseFree / 1e9);
    std::printf("Both files are written here, synced and read once before the runs: every run reads them from the\n"
                "page cache, so the figures are the loader's cost against a bare read of cached bytes, not the disk's.\n");
    std::printf("time target, ratio of medians: against read(2) into fresh memory (the same work) <= %.2f,\n"
                "  the loader's parsing and piecewise reads. read(2) into memory already faulted in is printed as\n"
                "  the limit, without a verdict: the kernel zeroes each fresh page a load takes before the copy\n"
                "  fills it, and this read skips that pass.\n",
                kFreshTimeTarget);
    std::printf("encoding target: speed against read(2) of the file into fresh memory of the samples' size (the\n"
                "  rest written, where the samples are wider than the file) >= %.2f.\n",
                kEncodingSpeedTarget);
    std::printf("memory target: peak minus resident before the load, largest of the runs, <= %.2f x the sample\n"
                "  bytes: the samples and nothing of their size beside them.\n",
                kMemoryTarget);

    std::vector<Figure> figures;
    {
        const std::string path = dir.path + "/mix-200MB.wav";
        std::string why;
        if (!writeWave(path, kSmallSampleBytes, why)) {
            std::fprintf(stderr, "load_bench: cannot write %s: %s\n", path.c_str(), why.c_str());
            return 2;
        }
        figures.push_back(measure("200 MB", path, kSmallSampleBytes, kSmallRuns));
        std::remove(path.c_str());
    }
    {
        const std::string path = dir.path + "/mix-3GiB.wav";
        const std::int64_t diskNeeded = kHeaderBytes + kLargeSampleBytes + kDiskMarginBytes;
        const std::int64_t memoryNeeded = 3 * kLargeSampleBytes + kMemoryMarginBytes;
        const std::int64_t diskFree = freeBytes(dir.path);
        const std::int64_t memoryFree = availableMemoryBytes();
        std::string why;
        Figure skipped;
        if (diskFree < diskNeeded) {
            skipped.notes.push_back(format("3 GiB: skipped: %.1f GB free disk in ", diskFree / 1e9) + dir.path +
                                    format(", %.1f GB needed", diskNeeded / 1e9));
            figures.push_back(skipped);
        } else if (memoryFree < memoryNeeded) {
            skipped.notes.push_back(format("3 GiB: skipped: %.1f GB of memory available, ", memoryFree / 1e9) +
                                    format("%.1f GB needed (the file cached, the read(2) buffer, one load)",
                                           memoryNeeded / 1e9));
            figures.push_back(skipped);
        } else if (!writeWave(path, kLargeSampleBytes, why)) {
            skipped.notes.push_back("3 GiB: skipped: cannot write " + path + ": " + why);
            figures.push_back(skipped);
            std::remove(path.c_str());
        } else {
            figures.push_back(measure("3 GiB", path, kLargeSampleBytes, kLargeRuns));
            std::remove(path.c_str());
        }
    }

    for (const Encoding& encoding : kEncodings) figures.push_back(measureEncoding(encoding, dir.path));

    std::printf("anchors: read(2) of the whole file into fresh memory or into faulted memory for the times, each\n"
                "  run timed by this program's steady clock; the file's sample bytes for memory, the peak read\n"
                "  from the kernel's VmHWM\n");
    for (const Figure& f : figures)
        for (const std::string& note : f.notes) std::printf("%s\n", note.c_str());
    std::printf("\n");
    bench::Report report("load_bench");
    bool failed = false;
    for (const Figure& f : figures) {
        failed = failed || f.failed;
        for (const Row& r : f.rows) report.add(r);
    }
    if (!report.finish()) {
        std::fprintf(stderr, "load_bench: cannot write the rows to $TURNOVA_BENCH_ROWS\n");
        return 2;
    }
    const bool missed = report.missed();
    if (failed) return 2;
    return missed ? 1 : 0;
}
