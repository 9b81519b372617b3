#include "engine/mouse_modes.h"

#include <algorithm>

#include "engine/deck_constants.h"
#include "engine/number.h"
#include "engine/player.h"

namespace turnova::engine {

namespace {

// Mouse arithmetic runs in 64 bits and is clamped afterwards, so that a huge motion saturates
// instead of wrapping round to the other end of the range.
std::int32_t clampTo(std::int64_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

void Player::modeButton(Side side, Mode mode) {
    if (ended_) return;
    DeckPanel& controls = panel(side);
    const Lamp lamp = modeSpec(mode).lamp;
    if (controls.lamp(lamp) == LampState::Off) {
        controls.setLamp(lamp, LampState::On);
        for (const ModeSpec& other : kMouseModes)
            if (other.lamp != lamp) controls.setLamp(other.lamp, LampState::Off);
    } else {
        controls.setLamp(lamp, LampState::Off);
    }
}

void Player::mouseModeSteps(Side side, std::int32_t dx) {
    Deck& deck = record(side);
    const DeckPanel& controls = panel(side);
    for (const ModeSpec& mode : kMouseModes)
        if (controls.lamp(mode.lamp) == LampState::On) mode.step(deck, controls, dx);
}

void remixStep(Deck& deck, const DeckPanel& controls, std::int32_t dx) {
    if (dx == 0) return;
    const auto speed = parseNumber(controls.text(Field::RemixSpeed));
    if (!speed) return;
    deck.mainBuffer->setPosition(
        roundHalfEven(*speed * dx + static_cast<double>(deck.cursors.write)));
}

void frequencyStep(Deck& deck, const DeckPanel&, std::int32_t dx) {
    if (dx == 0) return;
    deck.frequency = clampTo(std::int64_t{deck.frequency} + std::int64_t{kFrequencyPerMouseUnit} * dx, kFrequencyMouseMin,
                             kFrequencyMouseMax);
    deck.mainBuffer->setFrequency(deck.frequency);
}

// Unlike the other modes, a still pass writes the volume too (the value the pass just read).
void volumeStep(Deck& deck, const DeckPanel&, std::int32_t dx) {
    if (dx != 0)
        deck.volume = clampTo(std::int64_t{deck.volume} + std::int64_t{kVolumePerMouseUnit} * dx, kVolumeMouseMin,
                              kVolumeMouseMax);
    deck.mainBuffer->setVolume(deck.volume);
}

void panStep(Deck& deck, const DeckPanel&, std::int32_t dx) {
    if (dx == 0) return;
    deck.pan = clampTo(std::int64_t{deck.pan} + std::int64_t{kPanPerMouseUnit} * dx, -kPanMouseLimit, kPanMouseLimit);
    deck.mainBuffer->setPan(deck.pan);
}

}  // namespace turnova::engine
