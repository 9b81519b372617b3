// Control loop passes per second with one deck playing in the real window (offscreen), beside
// the same loop with its readout writes dropped, so that what the readouts cost shows.
// Prints figures and ratios; not a test.

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/player.h"
#include "platform/sound/sound_system.h"
#include "tests/support/wave_fixture.h"
#include "ui/deck_view.h"
#include "ui/form1.h"

using namespace turnova;
using engine::Field;
using engine::Side;

namespace {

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
    explicit WithoutReadouts(engine::DeckPanel& real) : real_(real) {}
    engine::LampState lamp(engine::Lamp w) const override { return real_.lamp(w); }
    void setLamp(engine::Lamp w, engine::LampState s) override { real_.setLamp(w, s); }
    std::string text(Field w) const override { return real_.text(w); }
    void setText(Field w, const std::string& t) override {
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
    engine::Player player(*sound, input, left, form.deck(Side::Right), form);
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FixtureDir dir;
    const std::string path = dir.file("a.wav");
    test::writeWave(path, 44100, 2, std::vector<float>(2 * 44100 * 20, 0.1f));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    for (bool effects : {false, true}) {
        const double with = passesPerSecond(path, true, effects, seconds);
        const double without = passesPerSecond(path, false, effects, seconds);
        std::printf("%s: %.0f passes/s with readouts, %.0f without; readouts cost %.0f%% of a pass "
                    "(%.2f us of %.2f us)\n",
                    effects ? "volume mode, sweep, forced position, inversion on" : "no effects",
                    with, without, 100.0 * (1 - with / without), 1e6 / with - 1e6 / without,
                    1e6 / with);
    }
    return 0;
}
