#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/deck.h"
#include "engine/deck_panel.h"
#include "engine/mouse_modes.h"
#include "engine/pass_pacer.h"
#include "platform/interfaces/input_device.h"
#include "platform/interfaces/sound_device.h"

namespace turnova::engine {

// Each play pressed while a loop runs nests one more loop on the event thread's stack. Past this
// depth a play restarts its deck's sound without a loop of its own, so that the stack holds; a
// play of the innermost deck is then exactly as before, since only the innermost loop makes passes.
constexpr int kMaxNestedLoops = 500;

// A load that lasts longer than this shows its progress in the deck's path display; a shorter
// one would only flicker there.
constexpr std::chrono::milliseconds kShowLoadAfter{250};

// Both decks, the devices they share, and every command the window gives them.
// Event thread only: every member runs on the window's event thread, and play() runs the
// deck's control loop inside itself until the deck is stopped or the program ends.
class Player {
public:
    // `passesPerSecond` paces every control loop (0: as fast as the machine allows).
    Player(sound::SoundSystem& sound, input::InputSystem& input, DeckPanel& left, DeckPanel& right,
           Window& window, int passesPerSecond = kDefaultPassesPerSecond);
    ~Player();

    // Opens the sound device objects and the input devices. A
    // missing output does not stop it: the sound system waits for one by itself.
    void load();

    void chooseFile(Side side, const std::string& path);
    void play(Side side);
    void stop(Side side);
    void modeButton(Side side, Mode mode);
    void sweepButton(Side side);
    void forcedPositionButton(Side side);
    void inversionButton(Side side);
    void panSwapButton(Side side);
    void resetButton(Side side);
    void doubleVoiceButton(Side side);
    void doubleDelayChanged(Side side);

    // Every buffer falls silent, every device is released, every running loop ends and the
    // window is asked to quit. Idempotent.
    void end();
    bool ended() const { return ended_; }

    const Deck& deck(Side side) const { return decks_[index(side)]; }
    // Loop passes made since start, for diagnostics and benchmarks.
    std::uint64_t passes() const { return passes_; }
    // Time some control loop ran, summed; with passes(), the rate the loops reached.
    std::chrono::steady_clock::duration loopTime() const { return loopTime_; }

    // The clock that times loads; tests set one of their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

private:
    static std::size_t index(Side side) { return side == Side::Left ? 0 : 1; }
    DeckPanel& panel(Side side) { return side == Side::Left ? left_ : right_; }
    Deck& record(Side side) { return decks_[index(side)]; }
    void loopPass(Side side);
    // Makes a buffer from the deck's path at this moment; reports the failure and returns
    // nothing when it cannot. Returns once the file's header is read: the samples load behind.
    std::shared_ptr<sound::SoundBuffer> makeBuffer(Side side, sound::SoundDevice& device);
    // Once a loop pass: the progress of both decks' loads in their path displays.
    void showLoads();
    // The deck's path display shows the path again, if it showed a load's progress.
    void stopShowingLoad(Side side);
    // Read as a loop pass reads it: true once the program has been ended by it.
    bool escapeEnds();
    // The double voice made again from the deck's file, playing at the slider's distance behind
    // the write cursor (the old copy stopped); false, with the failure shown, when it cannot be.
    bool restartCopy(Side side);
    // Full volume, centre, and the file's own rate: what stop and RESET give a deck's buffer.
    static void resetSound(sound::SoundBuffer& buffer);

    // The mouse modes whose lamps are green (the table's order), then the automatic effects, in
    // the order a loop pass runs them; dx is the pass's mouse x motion.
    void mouseModeSteps(Side side, std::int32_t dx);
    void sweepStep(Side side);
    void forcedPositionStep(Side side);
    void inversionStep(Side side);

    sound::SoundSystem& sound_;
    input::InputSystem& input_;
    DeckPanel& left_;
    DeckPanel& right_;
    Window& window_;

    std::shared_ptr<sound::SoundDevice> doubleDevice_;
    std::array<std::shared_ptr<sound::SoundDevice>, 2> mainDevices_;
    std::unique_ptr<input::MouseDevice> mouse_;
    std::unique_ptr<input::KeyboardDevice> keyboard_;
    input::MouseState mouseState_;
    input::KeyState keyState_;

    std::array<Deck, 2> decks_;
    bool ended_ = false;
    int loopDepth_ = 0;  // control loops running, nested
    std::uint64_t passes_ = 0;
    PassPacer pacer_;
    std::chrono::steady_clock::time_point loopStarted_{};  // of the outermost loop running
    std::chrono::steady_clock::duration loopTime_{};
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace turnova::engine
