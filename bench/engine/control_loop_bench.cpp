// Control loop passes per second with one deck playing in the real window, beside the same loop
// with its readout writes dropped, so that what the readouts cost shows; offscreen, or on a
// private X server (Xvfb), where drawing goes through a real X connection. Reported without a
// target: the pass rate is the clock of the pass-counted effects. The loop runs unpaced, so that
// the rate says what a pass costs rather than the pace it is held to. Built, not run by ctest.
// Usage: control_loop_bench offscreen|xvfb [seconds per run]
#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/player.h"
#include "platform/sound/sound_system.h"
#include "tests/support/wave_fixture.h"
#include "tests/support/x_server.h"
#include "ui/deck_view.h"
#include "ui/form1.h"

using namespace turnova;
using engine::Field;
using engine::Side;

namespace {

constexpr int kRuns = 5;                  // of each arm per figure, taking turns
constexpr double kDefaultRunSeconds = 0.5;
// Passes a second given to the Player: none, so that every loop runs as fast as a pass allows.
constexpr int kUnpaced = 0;

// Every read hands back a default state, so the passes see no input from a real mouse or keyboard,
// and both arms pay the same for reading it.
class StillInput : public input::InputSystem {
    struct Mouse : input::MouseDevice {
        void acquire() override {}
        void readState(input::MouseState& s) override { s = {}; }
    };
    struct Keys : input::KeyboardDevice {
        void acquire() override {}
        void readState(input::KeyState& s) override { s = {}; }
    };

public:
    std::unique_ptr<input::MouseDevice> createMouse() override { return std::make_unique<Mouse>(); }
    std::unique_ptr<input::KeyboardDevice> createKeyboard() override { return std::make_unique<Keys>(); }
    std::string backendName() const override { return "still"; }
    std::string fallbackNotice() const override { return {}; }
};

// The real panel, with the loop's four readout writes dropped.
class WithoutReadouts : public engine::DeckPanel {
public:
    // Keeps a reference, not a copy: the real panel must outlive this wrapper.
    explicit WithoutReadouts(engine::DeckPanel& real) : real_(real) {}
    engine::LampState lamp(engine::Lamp w) const override { return real_.lamp(w); }
    void setLamp(engine::Lamp w, engine::LampState s) override { real_.setLamp(w, s); }
    std::string text(Field w) const override { return real_.text(w); }
    void setText(Field w, const std::string& t) override {
        // Other text still reaches the real panel, and text() still reads from it, so for these
        // four fields it returns whatever the panel already held.
        if (w != Field::FrequencyReadout && w != Field::VolumeReadout && w != Field::PanReadout &&
            w != Field::PanReadoutNegated)
            real_.setText(w, t);
    }
    void setFieldEnabled(Field w, bool e) override { real_.setFieldEnabled(w, e); }
    int slider(engine::Slider w) const override { return real_.slider(w); }
    void setEffectButtonsEnabled(bool e) override { real_.setEffectButtonsEnabled(e); }

private:
    engine::DeckPanel& real_;
};

double passesPerSecond(const std::string& path, bool readouts, bool effects, double seconds) {
    auto sound = sound::makeOfflineSoundSystem(48000);
    StillInput input;
    ui::Form1 form;
    WithoutReadouts bare(form.deck(Side::Left));
    engine::DeckPanel& left = readouts ? static_cast<engine::DeckPanel&>(form.deck(Side::Left)) : bare;
    engine::Player player(*sound, input, left, form.deck(Side::Right), form, kUnpaced);
    form.setPlayer(&player);
    player.load();
    form.show();
    player.chooseFile(Side::Left, path);
    std::uint64_t startPasses = 0;
    std::chrono::steady_clock::time_point start;
    QTimer::singleShot(0, [&] {
        if (effects) {
            player.modeButton(Side::Left, engine::Mode::Volume);
            player.modeButton(Side::Left, engine::Mode::Volume);
            player.sweepButton(Side::Left);
            player.forcedPositionButton(Side::Left);
            player.inversionButton(Side::Left);
        }
        startPasses = player.passes();
        start = std::chrono::steady_clock::now();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { player.stop(Side::Left); });
    });
    player.play(Side::Left);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    form.setPlayer(nullptr);
    return double(player.passes() - startPasses) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string platform = argc > 1 ? argv[1] : "";
    if (platform != "offscreen" && platform != "xvfb") {
        std::fprintf(stderr, "usage: control_loop_bench offscreen|xvfb [seconds per run]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : kDefaultRunSeconds;
    // The X server first, so that it does not inherit the pinning: it runs on a core of its own,
    // as a desktop's server would.
    std::unique_ptr<test::XServer> server;
    if (platform == "xvfb") {
        std::string why;
        // The owning pointer is declared before the QApplication, so the server is shut down only
        // after its client has gone.
        server = test::XServer::start(why);
        if (!server) {
            std::fprintf(stderr, "control_loop_bench: no private X server: %s\n", why.c_str());
            return 2;
        }
        // Qt reads these variables while the QApplication is constructed, so they must be set
        // before it.
        qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Done before the QApplication exists, so that threads started later inherit the pinning.
    const int cpu = bench::pinToOneCore();
    if (cpu < 0) {
        std::fprintf(stderr, "control_loop_bench: cannot pin to one core: %s\n", std::strerror(errno));
        return 2;
    }
    QApplication app(argc, argv);
    test::FixtureDir dir;
    const std::string path = dir.file("a.wav");
    // Stereo at 44100 Hz for 20 seconds, 1764000 samples of a constant 0.1: far longer than the
    // default run, so the deck is still playing when the timer stops it.
    test::writeWave(path, 44100, 2, std::vector<float>(2 * 44100 * 20, 0.1f));
    const std::string where = platform == "xvfb" ? "on Xvfb " + server->display() : "offscreen";
    std::printf("control_loop_bench: %s, pinned to CPU %d (the X server apart); %d runs of %.1f s per arm, the "
                "arms taking turns\n\n",
                where.c_str(), cpu, kRuns, seconds);
    bench::Report report("control_loop_bench");
    for (bool effects : {false, true}) {
        std::vector<double> with, without;
        for (int r = 0; r < kRuns; ++r) {
            // Even rounds start with the readouts and odd rounds without, so that a slow drift of
            // the machine does not fall on one arm alone.
            if (r % 2 == 0) {
                with.push_back(passesPerSecond(path, true, effects, seconds));
                without.push_back(passesPerSecond(path, false, effects, seconds));
            } else {
                without.push_back(passesPerSecond(path, false, effects, seconds));
                with.push_back(passesPerSecond(path, true, effects, seconds));
            }
        }
        const std::string figure = std::string("control loop ") + where + ", " +
                                   (effects ? "volume mode, sweep, forced position and inversion on"
                                            : "one deck playing, no effects") +
                                   " (passes/s)";
        bench::Row ours(figure, "ours (with the readouts)");
        ours.value = bench::spreadOf(with);
        ours.format = "%.0f";
        // Turns a rate into microseconds per pass: 20000 passes per second are 50 us.
        ours.note = bench::format("a pass: %.2f us", 1e6 / ours.value.median);
        report.add(ours);
        bench::Row bare(figure, "the same loop, readout writes dropped");
        bare.value = bench::spreadOf(without);
        bare.format = "%.0f";
        // A ratio of rates, not of times: 20000 against 25000 gives 0.80x, and a value below 1
        // means the readouts slow the loop.
        bare.ratio = bench::format("%.2fx", ours.value.median / bare.value.median);
        // The difference of the two pass times: with those rates, 50 us less 40 us leaves 10 us.
        // Noise can make it negative when the arms are close.
        bare.note = bench::format("the readouts cost %.2f us of a pass", 1e6 / ours.value.median - 1e6 / bare.value.median);
        report.add(bare);
    }
    // No row carries a target, so the exit code tells only whether the report could be finished.
    return report.finish() ? 0 : 2;
}
