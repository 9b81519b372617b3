// The sound layer's figures, printed as ratios from one run: mixer speed (beside a plain mix and
// libsamplerate), resampling quality (beside linear interpolation), loading time and memory
// (beside read(2)), and the output stream's latency. Built, not run by ctest.
#include <fcntl.h>
#include <samplerate.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/mixer.h"
#include "platform/sound/output_stream.h"
#include "platform/sound/sound_system.h"
#include "platform/sound/wave_loader.h"
#include "tests/support/fft.h"
#include "tests/support/sound_server.h"
#include "tests/support/wave_fixture.h"

using namespace turnova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kOut = 48000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A music-like 16-bit stereo test file: tones and a little noise.
std::string writeProgramme(const test::FixtureDir& dir, const std::string& name, int rate, double duration) {
    const int frames = static_cast<int>(rate * duration);
    std::vector<float> s(2 * static_cast<std::size_t>(frames));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        s[2 * i] = static_cast<float>(0.3 * std::sin(2 * kPi * 220 * t) + 0.2 * std::sin(2 * kPi * 3100 * t)) + noise(random);
        s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * kPi * 330 * t) + 0.2 * std::sin(2 * kPi * 7700 * t)) + noise(random);
    }
    const std::string path = dir.file(name);
    if (!test::writeWave(path, rate, 2, s)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return path;
}

void mixerSpeed(const test::FixtureDir& dir) {
    const double outputSeconds = 20.0;
    const int outFrames = static_cast<int>(outputSeconds * kOut);
    const std::string file = writeProgramme(dir, "programme.wav", 44100, 50.0);
    const int frequencies[] = {30000, 44100, 61000, 100000};

    auto timeMix = [&](bool resampled) {
        auto system = sound::makeOfflineSoundSystem(kOut);
        auto device = system->openDevice();
        std::vector<std::shared_ptr<sound::SoundBuffer>> voices;
        for (int f : frequencies) {
            voices.push_back(device->createBufferFromFile(file, {}, {}));
            voices.back()->setFrequency(resampled ? f : kOut);
            voices.back()->setVolume(-600);
            voices.back()->play();
        }
        std::vector<float> out(2 * 512);
        const auto start = Clock::now();
        for (int done = 0; done < outFrames; done += 512) system->render(out.data(), 512);
        return outputSeconds / seconds(Clock::now() - start);
    };
    const double ours = timeMix(true);
    const double floor = timeMix(false);

    // libsamplerate's fastest sinc converter on the same four voices, input already in float.
    auto wave = sound::loadWaveFile(file);
    std::vector<float> input(static_cast<std::size_t>(wave->frames) * 2);
    src_short_to_float_array(wave->int16Samples(), input.data(), static_cast<int>(input.size()));
    std::vector<SRC_STATE*> states;
    int error = 0;
    for (int i = 0; i < 4; ++i) states.push_back(src_new(SRC_SINC_FASTEST, 2, &error));
    std::vector<long> consumed(4, 0);
    std::vector<float> mix(2 * 512), part(2 * 512);
    const auto start = Clock::now();
    for (int done = 0; done < outFrames; done += 512) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (int v = 0; v < 4; ++v) {
            SRC_DATA d{};
            d.data_in = input.data() + 2 * consumed[v];
            d.input_frames = wave->frames - consumed[v];
            d.data_out = part.data();
            d.output_frames = 512;
            d.src_ratio = static_cast<double>(kOut) / frequencies[v];
            src_process(states[v], &d);
            consumed[v] += d.input_frames_used;
            for (long i = 0; i < 2 * d.output_frames_gen; ++i) mix[i] += 0.5f * part[i];
        }
    }
    const double peer = outputSeconds / seconds(Clock::now() - start);
    for (auto* s : states) src_delete(s);

    std::printf("mixer: 4 voices at 30000/44100/61000/100000 Hz into 48 kHz stereo, one core\n");
    std::printf("  ours (windowed sinc)       %8.0fx real time   (target >= 200x)\n", ours);
    std::printf("  plain mix, no resampling   %8.0fx real time   (floor; ours is %.2f of it)\n", floor, ours / floor);
    std::printf("  libsamplerate SINC_FASTEST %8.0fx real time   (peer; ours is %.2fx it)\n", peer, ours / peer);
}

// Amplitude spectrum (1.0 = a full-scale sine) of n samples, Blackman-Harris windowed.
std::vector<double> spectrum(const std::vector<float>& mono, std::size_t from, std::size_t n) {
    std::vector<std::complex<double>> a(n);
    double gain = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        a[i] = mono[from + i] * w;
        gain += w;
    }
    test::fft(a);
    std::vector<double> amp(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) amp[i] = 2 * std::abs(a[i]) / gain;
    return amp;
}

double dB(double x) { return 20 * std::log10(std::max(x, 1e-15)); }

std::vector<float> sine(int rate, double hz, int frames) {
    std::vector<float> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) s[i] = static_cast<float>(std::sin(2 * kPi * hz * i / rate));
    return s;
}

// Left channel of the mixer playing `source` (mono) at `frequency`.
std::vector<float> throughMixer(const test::FixtureDir& dir, const std::vector<float>& source, int rate, int frequency,
                                int frames) {
    const std::string path = dir.file("q" + std::to_string(frequency) + ".wav");
    test::writeWave(path, rate, 1, source, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto system = sound::makeOfflineSoundSystem(kOut);
    auto b = system->openDevice()->createBufferFromFile(path, {}, {});
    b->setFrequency(frequency);
    b->play();
    std::vector<float> out(2 * static_cast<std::size_t>(frames)), mono(static_cast<std::size_t>(frames));
    system->render(out.data(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) mono[i] = out[2 * i];
    return mono;
}

std::vector<float> throughLinear(const std::vector<float>& source, int frequency, int frames) {
    std::vector<float> mono(static_cast<std::size_t>(frames));
    const double step = static_cast<double>(frequency) / kOut;
    for (int i = 0; i < frames; ++i) {
        const double at = i * step;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        mono[i] = k + 1 < source.size() ? static_cast<float>(source[k] * (1 - f) + source[k + 1] * f) : 0.0f;
    }
    return mono;
}

void quality(const test::FixtureDir& dir) {
    const std::size_t n = 65536;
    const int frames = static_cast<int>(n) + 4096;
    std::printf("quality (48 kHz output, Blackman-Harris spectrum of %zu samples)\n", n);

    // 18 kHz at 44100 played at 88200 is 36 kHz: all of it must vanish.
    const auto high = sine(44100, 18000, 3 * 44100);
    for (int which = 0; which < 2; ++which) {
        const auto out = which == 0 ? throughMixer(dir, high, 44100, 88200, frames) : throughLinear(high, 88200, frames);
        const auto amp = spectrum(out, 2048, n);
        double peak = 0;
        std::size_t at = 0;
        for (std::size_t i = 1; i < amp.size(); ++i)
            if (amp[i] > peak) peak = amp[i], at = i;
        std::printf("  18 kHz sine at 88200, %-7s largest component %7.1f dBFS at %5.0f Hz   (target <= -60)\n",
                    which == 0 ? "ours:" : "linear:", dB(peak), static_cast<double>(at) * kOut / n);
    }

    // 1 kHz at 44100 played at 30000 is 680 Hz: images and noise against the tone.
    const auto low = sine(44100, 1000, 3 * 44100);
    const double tone = 1000.0 * 30000 / 44100;
    for (int which = 0; which < 2; ++which) {
        const auto out = which == 0 ? throughMixer(dir, low, 44100, 30000, frames) : throughLinear(low, 30000, frames);
        const auto amp = spectrum(out, 2048, n);
        const auto toneBin = static_cast<std::size_t>(std::lround(tone * n / kOut));
        double tonePower = 0, restPower = 0, spur = 0;
        for (std::size_t i = 1; i < amp.size(); ++i) {
            const double p = amp[i] * amp[i];
            if (i + 8 >= toneBin && i <= toneBin + 8) tonePower += p;
            else restPower += p, spur = std::max(spur, amp[i]);
        }
        std::printf("  1 kHz sine at 30000, %-7s largest image %7.1f dB, images and noise %7.1f dB below the tone   (target >= 60)\n",
                    which == 0 ? "ours:" : "linear:", dB(std::sqrt(tonePower)) - dB(spur),
                    10 * std::log10(tonePower / std::max(restPower, 1e-30)));
    }
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

void loading(const test::FixtureDir& dir) {
    const std::string path = dir.file("big.wav");
    const sf_count_t frames = 200LL * 1000 * 1000 / 4;
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> chunk(2 * 65536);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<short>((i * 7919) & 0x7FFF);
        for (sf_count_t done = 0; done < frames; done += 65536) sf_writef_short(f, chunk.data(), std::min<sf_count_t>(65536, frames - done));
        sf_close(f);
    }
    struct stat st {};
    stat(path.c_str(), &st);
    const auto fileBytes = static_cast<std::size_t>(st.st_size);

    auto plainRead = [&] {
        const auto start = Clock::now();
        const int fd = open(path.c_str(), O_RDONLY);
        auto buffer = std::make_unique_for_overwrite<char[]>(fileBytes);
        std::size_t done = 0;
        while (done < fileBytes) {
            const ssize_t r = read(fd, buffer.get() + done, fileBytes - done);
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        close(fd);
        return seconds(Clock::now() - start);
    };
    plainRead();  // into the page cache

    // Peak memory first, while the process is still small.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baselineKb = statusKb("VmRSS:");
    double loadTime = 1e9;
    std::int64_t dataBytes = 0;
    {
        const auto start = Clock::now();
        auto wave = sound::loadWaveFile(path);
        loadTime = seconds(Clock::now() - start);
        dataBytes = wave->fileDataBytes();
    }
    const long peakKb = statusKb("VmHWM:");
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        auto wave = sound::loadWaveFile(path);
        loadTime = std::min(loadTime, seconds(Clock::now() - start));
    }
    double readTime = 1e9;
    for (int i = 0; i < 3; ++i) readTime = std::min(readTime, plainRead());
    const double peakRatio = static_cast<double>(peakKb - baselineKb) * 1024.0 / static_cast<double>(dataBytes);
    std::printf("loading a %.0f MB 16-bit stereo file from the page cache (best of 3)\n", fileBytes / 1e6);
    std::printf("  loader %.3f s, read(2) %.3f s: %.2fx the plain read   (target <= 1.5x)\n", loadTime, readTime,
                loadTime / readTime);
    std::printf("  peak memory above baseline %.1f MB for %.1f MB of data: %.3fx   (target <= 1.15x)\n",
                (peakKb - baselineKb) / 1024.0, dataBytes / 1048576.0, peakRatio);
    std::remove(path.c_str());
}

void latency(const test::FixtureDir& dir) {
    std::unique_ptr<test::SoundServer> server;
    std::unique_ptr<sound::MixerSoundSystem> system;
    std::string where = "the default output";
    try {
        system = sound::openDefaultSoundSystem();
    } catch (const sound::SoundError& e) {
        std::string why;
        server = test::SoundServer::start(why);
        if (!server) {
            std::printf("latency: no output (%s) and no private sound server (%s)\n", e.what(), why.c_str());
            return;
        }
        server->applyToThisProcess();
        where = "a private PulseAudio null sink (no default output: " + std::string(e.what()) + ")";
        try {
            system = sound::openDefaultSoundSystem();
        } catch (const sound::SoundError& again) {
            std::printf("latency: %s\n", again.what());
            return;
        }
    }
    const std::string file = writeProgramme(dir, "live.wav", 44100, 4.0);
    auto device = system->openDevice();
    std::vector<std::shared_ptr<sound::SoundBuffer>> voices;
    for (int f : {30000, 44100, 61000, 100000}) {
        voices.push_back(device->createBufferFromFile(file, {}, {}));
        voices.back()->setFrequency(f);
        voices.back()->setVolume(-1200);
        voices.back()->play();
    }
    const auto before = system->underruns();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("latency on %s, device \"%s\" at %d Hz\n", where.c_str(), system->deviceName().c_str(), system->outputRate());
    const double asked = sound::OutputStream::askedLatency(system->deviceLowLatency());
    std::printf("  stream output latency %.1f ms, asked %.1f ms (device low-latency figure %.1f ms): %.2fx\n",
                1000 * system->streamLatency(), 1000 * asked, 1000 * system->deviceLowLatency(),
                system->streamLatency() / asked);
    std::printf("  underruns in 2 s of four voices: %llu\n", static_cast<unsigned long long>(system->underruns() - before));
}

}  // namespace

int main() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    test::FixtureDir dir;
    loading(dir);
    mixerSpeed(dir);
    quality(dir);
    latency(dir);
    return 0;
}
