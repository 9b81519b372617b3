#include <algorithm>

#include "engine/number.h"
#include "engine/player.h"

namespace turnova::engine {

namespace {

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
    deck.mainBuffer->setPosition(
        roundHalfEven(*speed * dx + static_cast<double>(deck.cursors.write)));
}

void Player::frequencyStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Frequency) != LampState::On || dx == 0) return;
    Deck& deck = record(side);
    deck.frequency = clampTo(std::int64_t{deck.frequency} + 30 * std::int64_t{dx}, 200, 100000);
    deck.mainBuffer->setFrequency(deck.frequency);
}

void Player::volumeStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Volume) != LampState::On) return;
    Deck& deck = record(side);
    if (dx != 0) deck.volume = clampTo(std::int64_t{deck.volume} + 5 * std::int64_t{dx}, -7000, 0);
    deck.mainBuffer->setVolume(deck.volume);
}

void Player::panStep(Side side, std::int32_t dx) {
    if (panel(side).lamp(Lamp::Pan) != LampState::On || dx == 0) return;
    Deck& deck = record(side);
    deck.pan = clampTo(std::int64_t{deck.pan} + 30 * std::int64_t{dx}, -9999, 9999);
    deck.mainBuffer->setPan(deck.pan);
}

}  // namespace turnova::engine
