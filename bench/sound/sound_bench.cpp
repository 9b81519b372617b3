// The mixer's speed and its resampling quality beside other resamplers doing the same work in
// the same run: libsamplerate, speexdsp, soxr in variable-rate mode, cubic Hermite and linear
// interpolation, and two floors (reading the source once; a mix without resampling). Every arm
// reads the same 16-bit stereo wave in memory, 4 voices into 48 kHz stereo in 512-frame blocks,
// on one pinned core, the arms taking turns within each round of runs. Built, not run by ctest;
// exits 1 when a target is missed, 2 when the figures could not be taken.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/sound/chirp_error.h"
#include "bench/sound/mixing_arms.h"
#include "bench/sound/spectrum.h"
#include "bench/support/bench_report.h"
#include "platform/sound/mixing/mixer.h"
#include "platform/interfaces/sound_buffer.h"

using namespace turnova;
using namespace turnova::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Runs of every arm per figure; the rules for every figure ask for at least five.
constexpr int kRuns = 7;
constexpr int kBlockFrames = sound::Mixer::kMaxBlockFrames;  // the mixer's own block: 512 frames

// The speed work: the mix of a live set, four voices of one programme (speedWorks() gives their
// frequencies).
constexpr int kVoices = 4;
constexpr int kProgrammeRate = 44100;       // samples per second of the programme file
constexpr double kProgrammeSeconds = 22.0;  // enough for 8 s of output at 100000 Hz from 1 s in
constexpr double kOutputSeconds = 8.0;      // output rendered by one run of one arm, at most
// Each arm renders as much of that as it can in about this long (judged from one untimed run
// first), at least kMinBlocks: the slowest anchors would otherwise take minutes.
constexpr double kRunSeconds = 0.15;
constexpr int kMinBlocks = 32;
constexpr int kWarmUpBlocks = 16;
constexpr float kGain = 0.5011872f;         // -6 dB, each voice: a volume of -600
// A hand on the mouse: each block moves each voice by 1 to 300 Hz, up or down, within the
// 10 % below its frequency (the mixer's ceiling is 100000 Hz, the last voice's).
constexpr int kLargestStepHz = 300;
constexpr double kSpeedRange = 0.10;

// The quality work: one voice, a float wave (so that the file's quantisation is not measured),
// 65536 output frames analysed after the arm's start-up has passed.
constexpr std::size_t kAnalysedFrames = 65536;
constexpr int kQualityRuns = 5;     // each from another start frame (another phase of the tone)
constexpr int kStartStepFrames = 1009;

// The motion work: a 1 kHz float tone at the output's rate under a ratio a hand moves, its
// frequency set before every block, held before and after the motion for the arms' start-up and
// delay; the error above kSlowHz against the continuous chirp of the settings (chirp_error.h).
constexpr double kMotionToneHz = 1000;
constexpr double kMotionLevel = 0.5;
constexpr double kMotionSeconds = 1.0;     // the motion itself, analysed
constexpr double kMotionMargin = 0.25;     // held before and after it, seconds
constexpr int kMotionRuns = 5;             // each from another start frame (another phase of the tone)
constexpr double kSweepTargetDbc = -80.0;  // at most, at every block size
constexpr double kWobbleTargetDbc = -60.0;

// The program's share of mouse to sound: from the start of the first block after a Frequenza
// motion to the first output frame it changes, at JACK's 128-frame period, at most this long.
constexpr int kShareBlockFrames = 128;
constexpr double kShareTargetMs = 0.5;
constexpr int kShareTrials = 15;
constexpr int kShareFromHz = 44100, kShareToHz = 53100;  // 300 pixels of Frequenza at 30 Hz each

// Targets: the largest alias at most -100 dBFS; images at least 100 dB below the tone; the mixer
// on vari-speed work at least 4 times as fast as the fastest peer that meets those targets.
constexpr double kAliasTargetDbfs = -100.0;
constexpr double kImageTargetDb = 100.0;
constexpr double kSpeedTarget = 4.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

sound::WaveData makeWave(int rate, int channels, std::int64_t frames, bool int16,
                         const std::function<double(std::int64_t, int)>& f) {
    sound::WaveData w;
    w.path = "memory";
    w.channels = channels;
    w.sampleRate = rate;
    w.frames = frames;
    w.storage = int16 ? sound::SampleStorage::Int16 : sound::SampleStorage::Float32;
    w.fileBytesPerSample = int16 ? 2 : 4;
    w.samples = sound::SampleMemory::map(static_cast<std::size_t>(w.memoryBytes()));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = f(i, c);
            if (int16)
                static_cast<std::int16_t*>(w.samples.data())[i * channels + c] =
                    static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
            else
                static_cast<float*>(w.samples.data())[i * channels + c] = static_cast<float>(v);
        }
    return w;
}

// A music-like 16-bit stereo programme: tones across the band and a little noise.
sound::WaveData programme() {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    const auto frames = static_cast<std::int64_t>(kProgrammeSeconds * kProgrammeRate);
    return makeWave(kProgrammeRate, 2, frames, true, [&](std::int64_t i, int c) {
        const double t = static_cast<double>(i) / kProgrammeRate;
        const double a = c == 0 ? 220 : 330, b = c == 0 ? 3100 : 7700, h = c == 0 ? 15000 : 19000;
        return 0.3 * std::sin(2 * kPi * a * t) + 0.2 * std::sin(2 * kPi * b * t) + 0.05 * std::sin(2 * kPi * h * t) +
               noise(random);
    });
}

struct Arm {
    std::string name;
    std::function<std::unique_ptr<MixingArm>()> make;
    bool ours = false;
    bool resampler = true;
};

std::vector<Arm> arms() {
    std::vector<Arm> all{{"ours", makeOurs, true, true}};
    for (Anchor a : allAnchors()) all.push_back({makeAnchor(a)->name(), [a] { return makeAnchor(a); }, false, resamples(a)});
    return all;
}

// ---- quality

struct ToneWork {
    std::string figure;
    bool alias;         // true: all of the tone must vanish; false: its images must
    int fileRate;       // samples per second
    double toneHz;      // in the file
    double amplitude;   // of the tone, 1 = full scale
    int played;         // the voice's frequency
    int skipFrames;     // output frames before the analysis: the arms' start-up
};

std::vector<ToneWork> toneWorks() {
    return {
        {"alias: a 44.1 kHz file's 18 kHz tone played at 88200 Hz (a 36 kHz tone, above the output's 24 kHz): "
         "largest component (dBFS)",
         true, 44100, 18000, 1.0, 88200, 16384},
        {"images: a 44.1 kHz file's 1 kHz tone played at 30000 Hz (a 680 Hz tone): largest other component "
         "(dB below the tone)",
         false, 44100, 1000, 0.5, 30000, 16384},
        // The extremes of the frequency range.
        {"images at the lowest frequency: a 44.1 kHz file's 10 kHz tone played at 100 Hz (a 22.7 Hz tone): "
         "largest other component (dB below the tone)",
         false, 44100, 10000, 0.5, sound::kFrequencyMin, 3 * kOutputRate},
        {"alias at the highest frequency: a 96 kHz file's 40 kHz tone played at 100000 Hz (a 41.7 kHz tone, above "
         "the output's 24 kHz): largest component (dBFS)",
         true, 96000, 40000, 1.0, sound::kFrequencyMax, 16384},
    };
}

// The left channel of one voice playing the tone, or nothing (with why) when the arm cannot.
std::vector<float> playTone(const Arm& arm, const sound::WaveData& wave, std::int64_t start, int frequency,
                            int frames, std::string& why) {
    auto a = arm.make();
    if (!a->prepare(wave, {start}, {frequency}, 1.0f, why, 0)) return {};
    std::vector<float> left(static_cast<std::size_t>(frames)), out(2 * kBlockFrames);
    for (int done = 0; done < frames; done += kBlockFrames) {
        const int n = std::min(kBlockFrames, frames - done);
        a->block(&frequency, out.data(), n);
        for (int i = 0; i < n; ++i) left[static_cast<std::size_t>(done + i)] = out[2 * static_cast<std::size_t>(i)];
    }
    return left;
}

struct Quality {
    bool measured = false;
    std::string why;
    Spread value;  // dBFS for an alias, dB below the tone for images
    double worst = 0;
};

Quality measureTone(const Arm& arm, const ToneWork& w) {
    const int frames = w.skipFrames + static_cast<int>(kAnalysedFrames);
    const double consumed = double(frames) * w.played / kOutputRate;
    const std::int64_t firstStart = w.fileRate / 10;
    const auto fileFrames = static_cast<std::int64_t>(consumed) + firstStart + kQualityRuns * kStartStepFrames + 4096;
    const sound::WaveData wave = makeWave(w.fileRate, 1, fileFrames, false, [&](std::int64_t i, int) {
        return w.amplitude * std::sin(2 * kPi * w.toneHz * static_cast<double>(i) / w.fileRate);
    });
    const double outHz = w.toneHz * w.played / w.fileRate;
    Quality q;
    std::vector<double> runs;
    for (int r = 0; r < kQualityRuns; ++r) {
        const auto left = playTone(arm, wave, firstStart + r * kStartStepFrames, w.played, frames, q.why);
        if (left.empty()) return q;
        const Spectrum s(left, static_cast<std::size_t>(w.skipFrames), kAnalysedFrames);
        if (w.alias) {
            runs.push_back(decibels(s.largestBesides(SIZE_MAX)));
        } else {
            const std::size_t bin = s.binOf(outHz, kOutputRate);
            runs.push_back(decibels(s.amplitudeAt(bin)) - decibels(s.largestBesides(bin)));
        }
    }
    q.measured = true;
    q.value = spreadOf(runs);
    q.worst = w.alias ? q.value.max : q.value.min;
    return q;
}

// The analysis' own floor: a float tone made here, through no resampler.
double analysisFloorDb() {
    std::vector<float> tone(kAnalysedFrames);
    const double hz = 1000.0 * 30000 / 44100;
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * static_cast<double>(i) / kOutputRate));
    const Spectrum s(tone, 0, kAnalysedFrames);
    const std::size_t bin = s.binOf(hz, kOutputRate);
    return decibels(s.amplitudeAt(bin)) - decibels(s.largestBesides(bin));
}

// ---- motion

struct MotionWork {
    std::string name;                           // "ratio sweep", "ratio wobble"
    std::function<double(double seconds)> ratio;  // during the motion
    double targetDbc;
};

std::vector<MotionWork> motionWorks() {
    return {
        {"ratio sweep (0.5 to 2 in 1 s)", [](double t) { return 0.5 + 1.5 * std::clamp(t, 0.0, 1.0); }, kSweepTargetDbc},
        {"ratio wobble (3 Hz, an octave either way)", [](double t) { return std::pow(2.0, std::sin(2 * kPi * 3 * t)); },
         kWobbleTargetDbc},
    };
}

// What one run of a motion sets: a frequency before every block, and the chirp they describe.
struct MotionSetting {
    Chirp chirp;
    std::vector<int> frequencies;  // samples per second, one per block
    std::int64_t start = 0;        // source frame at output frame 0
    std::size_t from = 0, length = 0;  // output frames: what is analysed
};

MotionSetting motionSetting(const MotionWork& w, int blockFrames, int run) {
    const double margin = kMotionMargin * kOutputRate, length = kMotionSeconds * kOutputRate;
    const int blocks = static_cast<int>((2 * margin + length) / blockFrames);
    MotionSetting m;
    m.chirp.blockFrames = blockFrames;
    m.chirp.outputRate = kOutputRate;
    m.chirp.toneCyclesPerSourceFrame = kMotionToneHz / kOutputRate;
    for (int k = 0; k < blocks; ++k) {
        const double t = (double(k + 1) * blockFrames - margin) / kOutputRate;
        const double r = w.ratio(std::clamp(t, 0.0, kMotionSeconds));
        m.frequencies.push_back(static_cast<int>(std::lround(r * kOutputRate)));
        m.chirp.blockRatios.push_back(double(m.frequencies.back()) / kOutputRate);
    }
    m.start = kOutputRate / 10 + run * kStartStepFrames;
    m.chirp.startFrame = static_cast<double>(m.start);
    m.from = static_cast<std::size_t>(margin);
    m.length = static_cast<std::size_t>(length);
    return m;
}

// One run of one arm under a motion in blocks of `blockFrames`: the error in dBc, or NaN (with
// why) when the arm cannot.
double measureMotion(const Arm& arm, const MotionWork& w, int blockFrames, int run, std::string& why) {
    const MotionSetting m = motionSetting(w, blockFrames, run);
    const auto blocks = static_cast<int>(m.frequencies.size());
    const int highest = *std::max_element(m.frequencies.begin(), m.frequencies.end());
    const double consumed = double(blocks) * blockFrames * highest / kOutputRate;
    const sound::WaveData wave = makeWave(kOutputRate, 1, m.start + static_cast<std::int64_t>(consumed) + kOutputRate, false,
                                          [](std::int64_t i, int) {
                                              return kMotionLevel * std::sin(2 * kPi * kMotionToneHz * static_cast<double>(i) / kOutputRate);
                                          });
    auto a = arm.make();
    std::vector<int> frequencies = m.frequencies;
    if (!a->prepare(wave, {m.start}, {frequencies[0]}, 1.0f, why, highest)) return std::nan("");
    std::vector<float> left, out(2 * static_cast<std::size_t>(blockFrames));
    for (int k = 0; k < blocks; ++k) {
        a->block(&frequencies[static_cast<std::size_t>(k)], out.data(), blockFrames);
        for (int i = 0; i < blockFrames; ++i) left.push_back(out[2 * static_cast<std::size_t>(i)]);
    }
    return chirpErrorDbc(left, m.chirp, m.from, m.length);
}

// The measure's own floor: the error it finds in the ideal chirp itself, played by no one.
double motionAnalysisFloor(const MotionWork& w, int blockFrames) {
    const MotionSetting m = motionSetting(w, blockFrames, 0);
    const std::size_t frames = m.frequencies.size() * static_cast<std::size_t>(blockFrames);
    const std::vector<double> phase = chirpPhases(m.chirp, frames);
    std::vector<float> ideal(frames);
    for (std::size_t n = 0; n < frames; ++n) ideal[n] = static_cast<float>(kMotionLevel * std::sin(phase[n]));
    return chirpErrorDbc(ideal, m.chirp, m.from, m.length);
}

// The program's share of mouse to sound, in ms, once per trial: the real mixer with its limiter
// plays a tone; at the start of a block chosen at random (and from a start frame chosen at
// random) the voice's frequency is moved as a Frequenza motion moves it; the share is from that
// block's start to the first output frame that differs from the same render without the motion.
// With `limiting` false, the same without the limiter: the floor, what the resampler alone takes.
std::vector<double> measureShare(bool limiting) {
    constexpr int kFileRate = 44100;
    const sound::WaveData wave = makeWave(kFileRate, 2, 4 * kFileRate, true, [](std::int64_t i, int c) {
        return 0.4 * std::sin(2 * kPi * (c ? 700.0 : 1000.0) * static_cast<double>(i) / kFileRate);
    });
    const std::shared_ptr<const sound::WaveData> shared(std::shared_ptr<void>(), &wave);
    std::mt19937 random(11);
    std::vector<double> ms;
    for (int trial = 0; trial < kShareTrials; ++trial) {
        const std::int64_t start = std::uniform_int_distribution<std::int64_t>(0, kFileRate)(random);
        const int moveAt = std::uniform_int_distribution<int>(20, 60)(random);  // blocks after the start's fade
        std::vector<float> moved, still;
        for (const bool move : {true, false}) {
            sound::Mixer mixer(kOutputRate);
            mixer.setBlockFrames(kShareBlockFrames);
            mixer.setLimiting(limiting);
            const auto voice = mixer.addVoice(shared);
            voice->setPositionFrames(start);
            voice->setFrequency(kShareFromHz);
            voice->play();
            std::vector<float>& out = move ? moved : still;
            out.resize(2 * static_cast<std::size_t>(kShareBlockFrames) * (moveAt + 8));
            for (int k = 0; k < moveAt + 8; ++k) {
                if (move && k == moveAt) voice->setFrequency(kShareToHz);
                mixer.render(out.data() + 2 * static_cast<std::size_t>(k) * kShareBlockFrames, kShareBlockFrames);
            }
        }
        std::size_t first = moved.size();
        for (std::size_t i = 0; i < moved.size(); ++i)
            if (moved[i] != still[i]) {
                first = i / 2;
                break;
            }
        ms.push_back((static_cast<double>(first) - double(moveAt) * kShareBlockFrames) * 1000.0 / kOutputRate);
    }
    return ms;
}

// ---- speed

struct SpeedWork {
    std::string figure;
    int frequencies[kVoices];
    bool variSpeed;
    bool judged;
};

std::vector<SpeedWork> speedWorks() {
    return {
        {"vari-speed mixing: 4 voices from 30000, 44100, 61000 and 100000 Hz, each changing every block, "
         "into 48 kHz stereo (x real time, one core)",
         {30000, 44100, 61000, 100000}, true, true},
        {"fixed-ratio mixing: 4 voices at 30000, 44100, 61000 and 100000 Hz (x real time, one core)",
         {30000, 44100, 61000, 100000}, false, false},
        {"every voice at 100 Hz (x real time, one core)", {100, 100, 100, 100}, false, false},
        {"every voice at 100000 Hz (x real time, one core)", {100000, 100000, 100000, 100000}, false, false},
    };
}

// Frequencies of every voice for every block.
std::vector<int> schedule(const SpeedWork& w, int blocks) {
    std::vector<int> f(static_cast<std::size_t>(blocks) * kVoices);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(1, kLargestStepHz);
    int now[kVoices];
    std::copy(std::begin(w.frequencies), std::end(w.frequencies), now);
    for (int b = 0; b < blocks; ++b)
        for (int v = 0; v < kVoices; ++v) {
            if (w.variSpeed && b > 0) {
                const int top = w.frequencies[v];
                const int bottom = static_cast<int>(top * (1.0 - kSpeedRange));
                int next = now[v];
                while (next == now[v]) {
                    next = now[v] + (random() % 2 ? step(random) : -step(random));
                    if (next > top) next = 2 * top - next;
                    if (next < bottom) next = 2 * bottom - next;
                }
                now[v] = next;
            }
            f[static_cast<std::size_t>(b) * kVoices + v] = now[v];
        }
    return f;
}

struct Speed {
    bool measured = true;
    std::string why;
    std::vector<double> runs;  // x real time
};

// One run of one arm: prepared untimed, then every block timed. Negative when the arm cannot,
// or when it made no sound (a broken set-up must not pass for a fast one).
double runOnce(const Arm& arm, const sound::WaveData& wave, const std::vector<int>& frequencies, int blocks,
               std::string& why) {
    auto a = arm.make();
    std::vector<std::int64_t> starts;
    for (int v = 0; v < kVoices; ++v) starts.push_back(kProgrammeRate + v * 10007);
    if (!a->prepare(wave, starts, std::vector<int>(frequencies.begin(), frequencies.begin() + kVoices), kGain, why, 0))
        return -1;
    std::vector<float> out(2 * kBlockFrames);
    double heard = 0;
    const auto begin = Clock::now();
    for (int b = 0; b < blocks; ++b) {
        a->block(frequencies.data() + static_cast<std::size_t>(b) * kVoices, out.data(), kBlockFrames);
        heard += std::abs(out[0]) + std::abs(out[2 * kBlockFrames - 1]);
    }
    const double elapsed = seconds(Clock::now() - begin);
    if (!(heard > 0)) {
        why = "made no sound";
        return -1;
    }
    return blocks * double(kBlockFrames) / kOutputRate / elapsed;
}

std::string signedDb(double better) {
    return format("%.1f dB ", std::abs(better)) + (better >= 0 ? "better" : "worse");
}

}  // namespace

int main() {
    const int cpu = pinToOneCore();
    if (cpu < 0) {
        std::fprintf(stderr, "sound_bench: cannot pin to one core: %s\n", std::strerror(errno));
        return 2;
    }
    const std::vector<Arm> all = arms();
    std::printf("sound_bench: pinned to CPU %d; %d runs of every arm per speed figure, the arms taking turns "
                "within each round; %d runs per quality figure, each from another start frame\n",
                cpu, kRuns, kQualityRuns);
    std::printf("quality: a 7-term Blackman-Harris spectrum of %zu output frames; the analysis' own floor (a "
                "float tone, no resampler): its largest other component %.1f dB below it\n",
                kAnalysedFrames, analysisFloorDb());
    Report report("sound_bench");

    // Quality first: the speed target is held against the fastest peer that meets the quality targets.
    const std::vector<ToneWork> tones = toneWorks();
    std::vector<std::vector<Quality>> quality(tones.size());
    for (std::size_t t = 0; t < tones.size(); ++t) {
        for (const Arm& arm : all) quality[t].push_back(arm.resampler ? measureTone(arm, tones[t]) : Quality{});
        const Quality& ours = quality[t][0];
        for (std::size_t a = 0; a < all.size(); ++a) {
            if (!all[a].resampler) continue;
            const Quality& q = quality[t][a];
            Row row;
            row.figure = tones[t].figure;
            row.arm = all[a].name;
            row.measured = q.measured;
            row.value = q.value;
            row.note = q.measured ? "" : q.why;
            if (all[a].ours) {
                row.target = tones[t].alias ? format("worst <= %.0f", kAliasTargetDbfs)
                                            : format("worst >= %.0f", kImageTargetDb);
                row.verdict = !q.measured ? Verdict::Missed
                              : (tones[t].alias ? q.worst <= kAliasTargetDbfs : q.worst >= kImageTargetDb)
                                  ? Verdict::Met
                                  : Verdict::Missed;
            } else if (q.measured && ours.measured) {
                row.ratio = signedDb(tones[t].alias ? q.worst - ours.worst : ours.worst - q.worst);
            }
            report.add(row);
        }
    }
    // Two bars a peer may reach on the two main figures: the targets, and ours (equal or better
    // quality on both, alias and images).
    auto reaches = [&](std::size_t a, double aliasBar, double imageBar) {
        return all[a].resampler && !all[a].ours && quality[0][a].measured && quality[1][a].measured &&
               quality[0][a].worst <= aliasBar && quality[1][a].worst >= imageBar;
    };
    auto meetsTargets = [&](std::size_t a) { return reaches(a, kAliasTargetDbfs, kImageTargetDb); };
    auto asGood = [&](std::size_t a) { return reaches(a, quality[0][0].worst, quality[1][0].worst); };

    // Motion: each figure at each block size, every arm that moves a ratio as a hand does.
    std::vector<std::size_t> motionArms;
    for (std::size_t a = 0; a < all.size(); ++a)
        if (all[a].ours || all[a].name == makeAnchor(Anchor::SamplerateFastest)->name() ||
            all[a].name == makeAnchor(Anchor::SoxrVariableRate)->name() || all[a].name == makeAnchor(Anchor::Speex3)->name())
            motionArms.push_back(a);
    for (const MotionWork& w : motionWorks())
        for (const int blockFrames : {128, 512}) {
            const std::string figure = w.name + format(", %.0f-frame blocks", blockFrames) + format(": error above %.0f Hz against the continuous chirp (dBc)", kSlowHz);
            Row floor{figure, "analysis floor: the ideal chirp itself, no player"};
            floor.value = spreadOf({motionAnalysisFloor(w, blockFrames)});
            report.add(floor);
            std::optional<double> oursWorst;  // none when ours could not be measured
            for (const std::size_t a : motionArms) {
                std::vector<double> runs;
                std::string why;
                for (int r = 0; r < kMotionRuns && why.empty(); ++r) {
                    const double dbc = measureMotion(all[a], w, blockFrames, r, why);
                    if (!std::isnan(dbc)) runs.push_back(dbc);
                }
                Row row{figure, all[a].name};
                row.measured = why.empty();
                row.note = why;
                if (row.measured) row.value = spreadOf(runs);
                if (all[a].ours) {
                    if (row.measured) oursWorst = row.value.max;
                    row.target = format("worst <= %.0f", w.targetDbc);
                    row.verdict = row.measured && row.value.max <= w.targetDbc ? Verdict::Met : Verdict::Missed;
                } else if (row.measured && oursWorst) {
                    row.ratio = signedDb(row.value.max - *oursWorst);
                }
                report.add(row);
            }
        }

    // The program's share of mouse to sound, beside the same without the limiter.
    {
        const std::string figure = format("mouse-to-sound share: from the start of the first %.0f-frame block after a "
                                          "Frequenza motion to the first frame it changes, at 48 kHz (ms)",
                                          kShareBlockFrames);
        const Spread ours = spreadOf(measureShare(true)), floor = spreadOf(measureShare(false));
        Row row{figure, "ours (the mixer and its limiter)"};
        row.value = ours;
        row.format = "%.3f";
        row.target = format("worst <= %.2f ms", kShareTargetMs);
        row.verdict = ours.max <= kShareTargetMs ? Verdict::Met : Verdict::Missed;
        report.add(row);
        Row bare{figure, "floor: the same without the limiter"};
        bare.value = floor;
        bare.format = "%.3f";
        bare.ratio = format("+%.3f ms", ours.median - floor.median);
        report.add(bare);
    }

    const sound::WaveData wave = programme();
    const int maxBlocks = static_cast<int>(kOutputSeconds * kOutputRate / kBlockFrames);
    bool failed = false;
    for (const SpeedWork& w : speedWorks()) {
        const std::vector<int> frequencies = schedule(w, maxBlocks);
        std::vector<Speed> speed(all.size());
        std::vector<int> blocks(all.size());
        for (std::size_t a = 0; a < all.size(); ++a) {
            const double x = runOnce(all[a], wave, frequencies, kWarmUpBlocks, speed[a].why);
            speed[a].measured = x > 0;
            const double perRun = kRunSeconds * x * kOutputRate / kBlockFrames;
            blocks[a] = std::clamp(static_cast<int>(perRun), kMinBlocks, maxBlocks);
        }
        for (int r = 0; r < kRuns; ++r)
            for (std::size_t k = 0; k < all.size(); ++k) {
                const std::size_t a = (k + static_cast<std::size_t>(r)) % all.size();
                if (!speed[a].measured) continue;
                const double x = runOnce(all[a], wave, frequencies, blocks[a], speed[a].why);
                if (x < 0) speed[a].measured = false;
                else speed[a].runs.push_back(x);
            }
        if (!speed[0].measured) {
            std::fprintf(stderr, "sound_bench: ours could not do \"%s\": %s\n", w.figure.c_str(), speed[0].why.c_str());
            failed = true;
            continue;
        }
        const Spread ours = spreadOf(speed[0].runs);
        // The fastest peer that meets the targets (the speed target is held against it) and the
        // fastest of equal or better quality than ours; 0: none.
        auto fastest = [&](const std::function<bool(std::size_t)>& qualifies) {
            std::size_t best = 0;
            for (std::size_t a = 1; a < all.size(); ++a)
                if (w.judged && speed[a].measured && qualifies(a) &&
                    (best == 0 || spreadOf(speed[a].runs).median > spreadOf(speed[best].runs).median))
                    best = a;
            return best;
        };
        const std::size_t peer = fastest(meetsTargets), equal = fastest(asGood);
        for (std::size_t a = 0; a < all.size(); ++a) {
            Row row;
            row.figure = w.figure;
            row.arm = all[a].name;
            row.measured = speed[a].measured;
            row.format = "%.0f";
            row.note = speed[a].measured ? "" : speed[a].why;
            if (speed[a].measured) {
                row.value = spreadOf(speed[a].runs);
                if (a > 0) row.ratio = format("%.2fx", ours.median / row.value.median);
            }
            if (w.judged && a > 0 && all[a].resampler && speed[a].measured) {
                if (a == peer) {
                    row.target = format(">= %.2fx", kSpeedTarget);
                    row.verdict = ours.median / row.value.median >= kSpeedTarget ? Verdict::Met : Verdict::Missed;
                    row.note = "the fastest peer that meets the quality targets";
                }
                if (a == equal) row.note += std::string(a == peer ? "; " : "") + "the fastest peer of equal or better quality";
                if (!meetsTargets(a)) row.note += std::string(row.note.empty() ? "" : "; ") + "below the quality targets";
            }
            report.add(row);
        }
        if (w.judged && peer == 0) {
            Row row;
            row.figure = w.figure;
            row.arm = "no peer meets the quality targets";
            row.measured = false;
            // Without a peer to hold ours against, the speed target is not met.
            row.target = format(">= %.2fx", kSpeedTarget);
            row.verdict = Verdict::Missed;
            row.note = format("alias <= %.1f dBFS and images >= ", kAliasTargetDbfs) + format("%.1f dB", kImageTargetDb);
            report.add(row);
        }
    }
    std::printf("the speed target is held against the fastest peer that meets the quality targets (largest alias "
                "<= %.1f dBFS, images >= %.1f dB below the tone); equal or better quality than ours: alias <= %.1f "
                "dBFS and images >= %.1f dB on both\n\n",
                kAliasTargetDbfs, kImageTargetDb, quality[0][0].worst, quality[1][0].worst);
    if (!report.finish()) {
        std::fprintf(stderr, "sound_bench: cannot write the rows to $TURNOVA_BENCH_ROWS\n");
        return 2;
    }
    if (failed) return 2;
    return report.missed() ? 1 : 0;
}
