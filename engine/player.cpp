/*
 * Runs the decks: play makes a buffer, starts it and stays in a loop of passes until the deck's
 * playing flag is cleared or the program ends. A pass reads mouse and keyboard, copies the
 * buffer's state into the deck record, applies the effects and lets the window run its events.
 * Those events can call play again, so loops nest, and an outer one waits until the inner one
 * returns. Before load has run, play does nothing.
 */
#include "engine/player.h"

#include "engine/deck_constants.h"
#include "engine/number.h"

namespace turnova::engine {

namespace {

void setAllLamps(DeckPanel& panel, LampState state) {
    for (int lamp = 0; lamp < kLampCount; ++lamp) panel.setLamp(static_cast<Lamp>(lamp), state);
}

// The readouts, as the loop pass and stop write them: the volume counted from the readout's
// offset, the pan shown both ways.
void showFrequency(DeckPanel& panel, std::int32_t frequency) {
    panel.setText(Field::FrequencyReadout, std::to_string(frequency));
}
void showVolume(DeckPanel& panel, std::int32_t volume) {
    // Widened first so that the sum cannot overflow; a volume of -250 reads -150 and full level
    // reads 100.
    panel.setText(Field::VolumeReadout, std::to_string(std::int64_t{volume} + kVolumeReadoutOffset));
}
void showPan(DeckPanel& panel, std::int32_t pan) {
    panel.setText(Field::PanReadoutNegated, std::to_string(-std::int64_t{pan}));
    panel.setText(Field::PanReadout, std::to_string(pan));
}

}  // namespace

Player::Player(sound::SoundSystem& sound, input::InputSystem& input, DeckPanel& left,
               DeckPanel& right, Window& window, int passesPerSecond)
    : sound_(sound), input_(input), left_(left), right_(right), window_(window), pacer_(passesPerSecond) {}

Player::~Player() = default;

void Player::load() {
    doubleDevice_ = sound_.openDevice();
    mouse_ = input_.createMouse();
    keyboard_ = input_.createKeyboard();
    mainDevices_[0] = sound_.openDevice();
    mainDevices_[1] = sound_.openDevice();
}

void Player::chooseFile(Side side, const std::string& path) {
    if (ended_) return;
    // A playing deck keeps its buffer; the new path counts from the next makeBuffer, for the deck
    // or for its double voice.
    record(side).path = path;
    panel(side).setText(Field::PathDisplay, path);
}

void Player::play(Side side) {
    if (ended_ || !mainDevices_[index(side)]) return;
    Deck& deck = record(side);
    DeckPanel& controls = panel(side);
    deck.inversionCounter = 0;
    deck.sweepDirection = 0;
    setAllLamps(controls, LampState::Off);
    controls.setEffectButtonsEnabled(true);
    // When no buffer can be made, the old one and the playing flag stay as they were.
    auto buffer = makeBuffer(side, *mainDevices_[index(side)]);
    if (!buffer) return;
    stopShowingLoad(side);
    deck.mainBuffer = std::move(buffer);
    deck.loadStarted = clock_();
    deck.mainBuffer->play();
    deck.playing = kTrue;
    // At the nesting limit the buffer still plays, but this call adds no loop for it.
    if (loopDepth_ >= kMaxNestedLoops) return;
    // Only the outermost loop is timed, so that nested time is not counted twice.
    if (loopDepth_++ == 0) loopStarted_ = clock_();
    while (deck.playing != kFalse && !ended_) loopPass(side);
    if (--loopDepth_ == 0) loopTime_ += clock_() - loopStarted_;
}

bool Player::escapeEnds() {
    keyboard_->acquire();
    keyboard_->readState(keyState_);
    if (keyState_.keys[input::kKeyEscape] == 0) return false;
    end();
    return true;
}

void Player::loopPass(Side side) {
    ++passes_;
    sound_.freeReleased();
    mouse_->acquire();
    mouse_->readState(mouseState_);
    // By now end() has released the buffers and input devices, so the rest of the pass must not
    // run.
    if (escapeEnds()) return;

    Deck& deck = record(side);
    DeckPanel& controls = panel(side);
    sound::SoundBuffer& buffer = *deck.mainBuffer;
    // Read back before the effects, which add to these values: at 44100, a motion of 10 in
    // frequency mode gives 44400, shown from the next pass.
    deck.cursors = buffer.cursors();
    deck.frequency = buffer.frequency();
    showFrequency(controls, deck.frequency);
    deck.volume = buffer.volume();
    showVolume(controls, deck.volume);
    deck.pan = buffer.pan();
    showPan(controls, deck.pan);

    const std::int32_t dx = mouseState_.x;
    mouseModeSteps(side, dx);
    sweepStep(side);
    forcedPositionStep(side);
    inversionStep(side);

    showLoads();
    // Events run last because a click can reach play or end from here, which replaces or releases
    // what `buffer` refers to.
    if (const auto due = pacer_.nextPass(clock_()))
        window_.processEventsUntil(*due);
    else
        window_.processPendingEvents();
}

void Player::stop(Side side) {
    if (ended_) return;
    Deck& deck = record(side);
    DeckPanel& controls = panel(side);
    controls.setEffectButtonsEnabled(false);
    setAllLamps(controls, LampState::Off);
    if (deck.mainBuffer) deck.mainBuffer->stop();
    if (deck.doubling != kFalse) {
        if (deck.doubleBuffer) deck.doubleBuffer->stop();
        deck.doubling = kFalse;
        controls.setLamp(Lamp::Double, LampState::Off);
    }
    if (deck.mainBuffer) resetSound(*deck.mainBuffer);
    stopShowingLoad(side);
    showFrequency(controls, deck.mainBuffer ? deck.mainBuffer->fileFrequency() : kNoFileFrequency);
    showVolume(controls, kResetVolume);
    showPan(controls, kResetPan);
    deck.playing = kFalse;
    deck.doubling = kFalse;
}

// A fixed 44100 would play a file of another rate off its pitch (a 22050 Hz file an octave high),
// so the frequency goes back to the file's own rate, which is 44100 for a 44.1 kHz file.
void Player::resetSound(sound::SoundBuffer& buffer) {
    buffer.setFrequency(buffer.fileFrequency());
    buffer.setVolume(kResetVolume);
    buffer.setPan(kResetPan);
}

void Player::end() {
    if (ended_) return;
    // Set first, so that a repeated call returns at once and every nested loop stops.
    ended_ = true;
    // The fade is asked for while the buffers still exist; they are released before the devices
    // that made them.
    sound_.fadeOutAll();
    for (Deck& deck : decks_) {
        deck.playing = kFalse;
        deck.doubling = kFalse;
        deck.mainBuffer.reset();
        deck.doubleBuffer.reset();
    }
    mouse_.reset();
    keyboard_.reset();
    doubleDevice_.reset();
    for (auto& device : mainDevices_) device.reset();
    window_.quit();
}

}  // namespace turnova::engine
