/*
 * Turns a deck's second, delayed copy of its file on and off. The button and the delay slider both
 * go through restartCopy, which makes a new buffer each time.
 */
#include "engine/deck_constants.h"
#include "engine/player.h"

namespace turnova::engine {

void Player::doubleVoiceButton(Side side) {
    if (ended_) return;
    Deck& deck = record(side);
    DeckPanel& controls = panel(side);
    if (deck.doubling != kFalse) {
        if (deck.doubleBuffer) deck.doubleBuffer->stop();
        deck.doubling = kFalse;
        controls.setLamp(Lamp::Double, LampState::Off);
        return;
    }
    if (!restartCopy(side)) return;
    deck.doubling = kTrue;
    controls.setLamp(Lamp::Double, LampState::On);
}

void Player::doubleDelayChanged(Side side) {
    if (ended_ || record(side).doubling == kFalse) return;
    restartCopy(side);
}

bool Player::restartCopy(Side side) {
    Deck& deck = record(side);
    if (deck.doubleBuffer) deck.doubleBuffer->stop();
    auto copy = makeBuffer(side, *doubleDevice_);
    if (!copy) return false;
    deck.doubleBuffer = std::move(copy);
    deck.doubleBuffer->play();
    // Counted back from the write cursor as the last loop pass read it: at 50000 with the slider
    // at 3, the copy moves to 49700.
    deck.doubleBuffer->setPosition(deck.cursors.write -
                                   std::int64_t{panel(side).slider(Slider::DoubleDelay)} * kDoubleDelayStep);
    return true;
}

}  // namespace turnova::engine
