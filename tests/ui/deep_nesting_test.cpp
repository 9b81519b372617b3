// Play pressed again and again while decks play: every press nests one more control loop inside
// the running one's event processing. The stack must hold it, and one stop per deck must still
// end every loop of that deck.

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <iostream>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/player.h"
#include "platform/sound/sound_system.h"
#include "tests/support/wave_fixture.h"
#include "ui/deck_view.h"
#include "ui/form1.h"

namespace turnova::ui {
namespace {

using engine::Side;

// Still input that notes how deep the stack has grown at each read.
class StackProbe : public input::InputSystem {
public:
    std::uintptr_t lowest = UINTPTR_MAX;
    struct Mouse : input::MouseDevice {
        StackProbe& p;
        explicit Mouse(StackProbe& probe) : p(probe) {}
        void acquire() override {}
        void readState(input::MouseState& s) override {
            volatile char here = 0;
            p.lowest = std::min(p.lowest, reinterpret_cast<std::uintptr_t>(&here));
            s = {};
        }
    };
    struct Keys : input::KeyboardDevice {
        void acquire() override {}
        void readState(input::KeyState& s) override { s = {}; }
    };
    std::unique_ptr<input::MouseDevice> createMouse() override { return std::make_unique<Mouse>(*this); }
    std::unique_ptr<input::KeyboardDevice> createKeyboard() override { return std::make_unique<Keys>(); }
    std::string backendName() const override { return "probe"; }
    std::string fallbackNotice() const override { return {}; }
};

TEST(DeepNesting, HundredsOfPlaysOnOneDeckAndAlternatingThenOneStopPerDeck) {
    test::FixtureDir dir;
    const std::string path = dir.path() + "/a.wav";
    ASSERT_TRUE(test::writeWave(path, 44100, 2, std::vector<float>(2 * 4410, 0.25f)));

    for (const bool alternate : {false, true}) {
        auto sound = sound::makeOfflineSoundSystem(48000);
        StackProbe input;
        Form1 form;
        engine::Player player(*sound, input, form.deck(Side::Left), form.deck(Side::Right), form);
        form.setPlayer(&player);
        player.load();
        form.show();
        player.chooseFile(Side::Left, path);
        player.chooseFile(Side::Right, path);
        auto play = std::vector<QPushButton*>{form.findChild<QPushButton*>("Command12"), form.findChild<QPushButton*>("Command14")};
        auto stop = std::vector<QPushButton*>{form.findChild<QPushButton*>("Command13"), form.findChild<QPushButton*>("Command11")};
        ASSERT_TRUE(play[0] && play[1] && stop[0] && stop[1]);

        constexpr int kPresses = engine::kMaxNestedLoops + 200;
        int pressed = 0;
        std::uintptr_t top = 0;
        std::function<void()> press = [&] {
            if (pressed == kPresses) {
                stop[0]->click();
                stop[1]->click();
                return;
            }
            const int deck = alternate ? pressed % 2 : 0;
            ++pressed;
            QTimer::singleShot(0, press);  // runs inside the loop this click starts
            QTest::mouseClick(play[deck], Qt::LeftButton);
        };
        volatile char base = 0;
        top = reinterpret_cast<std::uintptr_t>(&base);
        QTimer::singleShot(0, press);
        // The first press starts the outermost loop from here; everything else nests inside it.
        while (pressed == 0) QCoreApplication::processEvents();
        EXPECT_EQ(pressed, kPresses) << "every press ran";
        EXPECT_EQ(player.deck(Side::Left).playing, 0);
        EXPECT_EQ(player.deck(Side::Right).playing, 0);
        EXPECT_FALSE(player.ended());
        const double perLevel = double(top - input.lowest) / engine::kMaxNestedLoops;
        std::cerr << (alternate ? "alternating" : "one deck") << ": " << kPresses << " plays nested, "
                  << (top - input.lowest) / 1024 << " KiB of stack, " << perLevel << " bytes a loop\n";
        form.setPlayer(nullptr);
    }
}

}  // namespace
}  // namespace turnova::ui
