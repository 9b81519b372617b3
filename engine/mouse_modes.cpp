/*
 * Turns a loop pass's horizontal mouse motion into position, frequency, volume or pan changes on a
 * deck's main buffer. The lamps hold the chosen mode, so modeButton only sets lamps and each step
 * checks its own lamp on entry. The steps build on the deck values that loopPass has just read
 * from mainBuffer, which must exist.
 */
#include <algorithm>

#include "engine/deck_constants.h"
#include "engine/number.h"
#include "engine/player.h"

namespace turnova::engine {

namespace {

// In the order of Mode's values, since lampOf indexes by them.
constexpr Lamp kModeLamps[] = {Lamp::Remix, Lamp::Frequency, Lamp::Volume, Lamp::Pan};

Lamp lampOf(Mode mode) { return kModeLamps[static_cast<int>(mode)]; }

// Mouse arithmetic runs in 64 bits and is clamped afterwards, so that a huge motion saturates
// instead of wrapping round to the other end of the range.
std::int32_t clampTo(std::int64_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

void Player::modeButton(Side side, Mode mode) {
    if (ended_) return;
    DeckPanel& controls = panel(side);
    const Lamp lamp = lampOf(mode);
    // Only a lamp that reads Off turns on; an Unlit one takes the other branch and becomes Off.
    if (controls.lamp(lamp) == LampState::Off) {
        controls.setLamp(lamp, LampState::On);
        for (Lamp other : kModeLamps)
            if (other != lamp) controls.setLamp(other, LampState::Off);
    } else {
        controls.setLamp(lamp, LampState::Off);
    }
}

void Player::remixStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Remix) != LampState::On || dx == 0) return;
    const auto speed = parseNumber(panel(side).text(Field::RemixSpeed));
    if (!speed) return;
    Deck& deck = record(side);
    // Speed 0.5 and dx 3 from byte 10000 make 10001.5, which rounds to 10002.
    deck.mainBuffer->setPosition(
        roundHalfEven(*speed * dx + static_cast<double>(deck.cursors.write)));
}

void Player::frequencyStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Frequency) != LampState::On || dx == 0) return;
    Deck& deck = record(side);
    // From 99900, dx 10 asks for 100200 and is held at 100000.
    deck.frequency = clampTo(std::int64_t{deck.frequency} + std::int64_t{kFrequencyPerMouseUnit} * dx, kFrequencyMouseMin,
                             kFrequencyMouseMax);
    deck.mainBuffer->setFrequency(deck.frequency);
}

void Player::volumeStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Volume) != LampState::On) return;
    Deck& deck = record(side);
    // With dx 0 the volume just read is written back unclamped.
    if (dx != 0)
        deck.volume = clampTo(std::int64_t{deck.volume} + std::int64_t{kVolumePerMouseUnit} * dx, kVolumeMouseMin,
                              kVolumeMouseMax);
    deck.mainBuffer->setVolume(deck.volume);
}

void Player::panStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Pan) != LampState::On || dx == 0) return;
    Deck& deck = record(side);
    deck.pan = clampTo(std::int64_t{deck.pan} + std::int64_t{kPanPerMouseUnit} * dx, -kPanMouseLimit, kPanMouseLimit);
    deck.mainBuffer->setPan(deck.pan);
}

}  // namespace turnova::engine
