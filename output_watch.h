#pragma once

#include <QTimer>

namespace turnova {

namespace engine {
class Player;
}
namespace sound {
class MixerSoundSystem;
}
namespace ui {
class Form1;
}

// Watches what runs behind the window and says what the user must know: an output lost (once,
// in a box) and reopened behind the user's back when it returns, a load that failed behind a
// playing deck, a recording that stopped, and a real-time rule the audio thread broke (once, on
// standard error). It runs from the event thread's timers, so it also runs inside a deck's loop.
// Event thread only.
class OutputWatch {
public:
    OutputWatch(sound::MixerSoundSystem& sound, engine::Player& player, ui::Form1& form);
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

private:
    void check();

    sound::MixerSoundSystem& sound_;
    engine::Player& player_;
    ui::Form1& form_;
    QTimer timer_;
    bool faultsTold_ = false;
};

}  // namespace turnova
