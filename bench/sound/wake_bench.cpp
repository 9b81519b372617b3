// How quickly play sounds on an output that rests: from play() to the first block rendered with
// the file in it, on a stream that had rested after its second of silence, beside the same play
// on a stream kept running by a second buffer playing silence, in the same run and on the same
// private sound server (the stack TURNOVA_TEST_SOUND_SERVER names, as the tests choose it). On
// PulseAudio the output is ALSA through its pulse plug-in, on PipeWire the program's own stream.
// Built, not run by ctest; exits 1 when a target is missed, 2 when the figures could not be
// taken. Usage: wake_bench [runs, 5 or more]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_report.h"
#include "platform/sound/sound_system.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/wave_fixture.h"

using namespace turnova;
using namespace std::chrono_literals;
using bench::format;
using bench::Row;
using bench::spreadOf;
using bench::Verdict;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLeastRuns = 5;
constexpr int kDefaultRuns = 7;
// What a user hears as at once, as the first sound of a file is held to (first_sound_bench). Ms.
constexpr double kTargetMs = 20.0;
// The cursor is looked at this often while a play is timed: well under the figures measured.
constexpr auto kPollEvery = 20us;
constexpr auto kRestWithin = 10s;
constexpr auto kSoundWithin = 2s;

// Whether `condition` holds within `limit`, looked at every millisecond.
bool waitFor(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Milliseconds from play() to the first block that moved `buffer`'s write cursor, or -1 when
// none came within kSoundWithin. The buffer is stopped and put back to its start afterwards.
double timePlay(sound::SoundBuffer& buffer) {
    // The move back to the start of the play before has been rendered.
    if (!waitFor([&] { return buffer.cursors().write == 0; }, kSoundWithin)) return -1;
    const auto played = Clock::now();
    buffer.play();
    const auto deadline = played + kSoundWithin;
    while (buffer.cursors().write == 0 && Clock::now() < deadline) std::this_thread::sleep_for(kPollEvery);
    const auto sounded = Clock::now();
    const bool moved = buffer.cursors().write != 0;
    buffer.stop();
    buffer.setPosition(0);
    if (!moved) return -1;
    return std::chrono::duration<double, std::milli>(sounded - played).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : kDefaultRuns;
    if (runs < kLeastRuns) {
        std::fprintf(stderr, "usage: wake_bench [runs, %d or more]\n", kLeastRuns);
        return 2;
    }
    const int cpu = bench::pinToOneCore();
    std::string why;
    auto server = test::SoundServer::start(why);
    if (!server) {
        std::fprintf(stderr, "wake_bench: no private sound server: %s\n", why.c_str());
        return 2;
    }
    server->applyToThisProcess();
    test::FixtureDir dir;
    const std::string tone = dir.file("tone.wav");
    const std::string silence = dir.file("silence.wav");
    if (test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "1", "sine", "440", "vol", "0.5"}) != 0 ||
        test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", silence, "trim", "0", "600"}) != 0) {
        std::fprintf(stderr, "wake_bench: sox could not write the files\n");
        return 2;
    }
    std::unique_ptr<sound::MixerSoundSystem> sound;
    try {
        sound = sound::openDefaultSoundSystem();
    } catch (const sound::SoundError& error) {
        std::fprintf(stderr, "wake_bench: %s\n", error.what());
        return 2;
    }
    const std::string stack = server->stack() == test::SoundServer::Stack::PipeWire ? "PipeWire" : "PulseAudio";
    std::printf("wake_bench: %s on a private %s, on CPU %d; %d runs of each, taking turns\n",
                sound->outputDescription().c_str(), stack.c_str(), cpu, runs);
    if (sound->outputKind() == sound::OutputKind::Jack) {
        std::fprintf(stderr, "wake_bench: a JACK client does not rest\n");
        return 2;
    }
    auto device = sound->openDevice();
    auto buffer = device->createBufferFromFile(tone);
    auto keepAwake = device->createBufferFromFile(silence);

    std::vector<double> rested, running;
    for (int r = 0; r < runs; ++r) {
        if (!waitFor([&] { return sound->outputResting(); }, kRestWithin)) {
            std::fprintf(stderr, "wake_bench: the output did not rest within 10 s\n");
            return 2;
        }
        const double afterRest = timePlay(*buffer);
        keepAwake->play();
        if (!waitFor([&] { return !sound->outputResting() && keepAwake->cursors().write > 0; }, kSoundWithin)) {
            std::fprintf(stderr, "wake_bench: the output did not wake for the buffer of silence\n");
            return 2;
        }
        const double awake = timePlay(*buffer);
        keepAwake->stop();
        keepAwake->setPosition(0);
        if (afterRest < 0 || awake < 0) {
            std::fprintf(stderr, "wake_bench: a play was not rendered within 2 s\n");
            return 2;
        }
        std::printf("run %d: after a rest %.3f ms, on a running stream %.3f ms\n", r + 1, afterRest, awake);
        rested.push_back(afterRest);
        running.push_back(awake);
    }

    bench::Report report("wake_bench");
    const std::string figure = "play to its first block rendered, through " + stack + " (ms)";
    Row ours{figure, "ours, after a rest"};
    ours.value = spreadOf(rested);
    ours.format = "%.3f";
    ours.target = format("<= %.0f ms", kTargetMs);
    ours.verdict = ours.value.median <= kTargetMs ? Verdict::Met : Verdict::Missed;
    report.add(ours);
    Row peer{figure, "the same play on a running stream"};
    peer.value = spreadOf(running);
    peer.format = "%.3f";
    peer.ratio = format("%.2fx", ours.value.median / peer.value.median);
    peer.note = "waits for the stream's next period";
    report.add(peer);
    if (!report.finish()) return 2;
    return report.missed() ? 1 : 0;
}
