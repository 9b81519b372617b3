/*
 * Runs a deck's automatic effects: volume sweep, forced position and pan inversion. The buttons
 * switch an effect's lamp, and the matching step method does its work only while that lamp is on,
 * so the lamp is the effect's on/off state. Settings are read from the panel anew at each step,
 * and progress is kept in the deck record. A step that reaches the sound needs the deck's main
 * buffer to exist.
 */
#include <algorithm>
#include <cstdint>

#include "engine/deck_constants.h"
#include "engine/number.h"
#include "engine/player.h"

namespace turnova::engine {

namespace {

void toggle(DeckPanel& controls, Lamp lamp) {
    controls.setLamp(lamp, controls.lamp(lamp) == LampState::On ? LampState::Off : LampState::On);
}

}  // namespace

void Player::sweepButton(Side side) {
    if (!ended_) toggle(panel(side), Lamp::Sweep);
}

void Player::forcedPositionButton(Side side) {
    if (!ended_) toggle(panel(side), Lamp::Forced);
}

// Switching on stores the current pan in the SavedPan field, and switching off restores it from
// there. The period field is locked in between. If the saved text does not parse, the effect still
// goes off but the pan stays as it is.
void Player::inversionButton(Side side) {
    if (ended_) return;
    Deck& deck = record(side);
    DeckPanel& controls = panel(side);
    if (controls.lamp(Lamp::Inversion) == LampState::On) {
        controls.setLamp(Lamp::Inversion, LampState::Off);
        const auto saved = parseNumber(controls.text(Field::SavedPan));
        if (deck.mainBuffer && saved) deck.mainBuffer->setPan(roundHalfEven32(*saved));
        controls.setFieldEnabled(Field::InversionPeriod, true);
    } else {
        controls.setLamp(Lamp::Inversion, LampState::On);
        // Without a buffer, the pan last recorded for the deck is saved instead.
        if (deck.mainBuffer) deck.pan = deck.mainBuffer->pan();
        controls.setText(Field::SavedPan, std::to_string(deck.pan));
        controls.setFieldEnabled(Field::InversionPeriod, false);
    }
}

void Player::panSwapButton(Side side) {
    if (ended_) return;
    Deck& deck = record(side);
    if (!deck.mainBuffer) return;
    const std::int32_t p = deck.mainBuffer->pan();
    deck.pan = -p;
    deck.mainBuffer->setPan(-p);
}

void Player::resetButton(Side side) {
    if (ended_) return;
    Deck& deck = record(side);
    if (!deck.mainBuffer) return;
    resetSound(*deck.mainBuffer);
}

// Moves the volume one step per call, downwards while sweepDirection is 1 and upwards while it is
// 0. The direction is kept in the deck, so between the limits the sweep carries on as before: at
// -500 with a step of 20 and direction 0, the volume becomes -480.
void Player::sweepStep(Side side) {
    DeckPanel& controls = panel(side);
    if (controls.lamp(Lamp::Sweep) != LampState::On) return;
    const auto max = parseNumber(controls.text(Field::SweepMax));
    const auto min = parseNumber(controls.text(Field::SweepMin));
    if (!max || !min) return;
    const int step = controls.slider(Slider::SweepStep);
    Deck& deck = record(side);
    // 64 bits leave room for the step to be added before the result is clamped to 32.
    std::int64_t volume = deck.volume;
    // The lower limit is tested second, so upwards wins when both tests hold.
    if (static_cast<double>(volume) > *max - kSweepMargin) deck.sweepDirection = 1;
    // The buffer holds no volume below the floor, so a minimum under it would never be passed
    // and the sweep would stay silent: the floor turns it up as well.
    if (static_cast<double>(volume) < *min - kSweepMargin || volume <= sound::kVolumeMin) deck.sweepDirection = 0;
    if (deck.sweepDirection == 1) volume -= step;
    if (deck.sweepDirection == 0) volume += step;
    // Catches a volume still above the upper limit after its step, for instance when the maximum
    // was just lowered, and brings it down in one jump.
    if (static_cast<double>(volume) > *max - kSweepMargin) volume = roundHalfEven(*max - kVolumeReadoutOffset);
    deck.volume = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(volume, INT32_MIN, INT32_MAX));
    deck.mainBuffer->setVolume(deck.volume);
}

void Player::forcedPositionStep(Side side) {
    DeckPanel& controls = panel(side);
    if (controls.lamp(Lamp::Forced) != LampState::On) return;
    Deck& deck = record(side);
    // Widening the slider value first makes the sum 64-bit.
    deck.mainBuffer->setPosition(std::int64_t{controls.slider(Slider::ForcedOffset)} +
                                 deck.cursors.write + kForcedPositionOffset);
}

void Player::inversionStep(Side side) {
    DeckPanel& controls = panel(side);
    if (controls.lamp(Lamp::Inversion) != LampState::On) return;
    const auto period = parseNumber(controls.text(Field::InversionPeriod));
    if (!period) return;
    Deck& deck = record(side);
    // With a period of 3, three calls raise the counter from 0 to 3 and the fourth applies the
    // pan. A fractional period never equals the counter, so the pan is then left alone.
    if (*period != static_cast<double>(deck.inversionCounter)) {
        // Wraps instead of overflowing after 2^31 passes.
        deck.inversionCounter = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(deck.inversionCounter) + 1u);
        return;
    }
    const auto amplitude = parseNumber(controls.text(Field::InversionAmplitude));
    // The counter stays at the period here, so the next call tries the amplitude again.
    if (!amplitude) return;
    deck.mainBuffer->setPan(roundHalfEven32(*amplitude));
    // The field itself carries the sign to the next turn: 500 is applied now, -500 next time.
    controls.setText(Field::InversionAmplitude, formatNumber(*amplitude * -1));
    deck.inversionCounter = 0;
}

}  // namespace turnova::engine
