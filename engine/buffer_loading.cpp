#include <string>

#include "engine/player.h"

namespace turnova::engine {

namespace {

// What the path display shows while a long load goes on.
std::string progressText(std::int64_t done, std::int64_t total) {
    const std::int64_t percent = total > 0 ? done * 100 / total : 100;
    return "caricamento\u2026 " + std::to_string(percent) + "%";
}

}  // namespace

std::shared_ptr<sound::SoundBuffer> Player::makeBuffer(Side side, sound::SoundDevice& device) {
    const std::string path = record(side).path;
    const char* deckName = side == Side::Left ? "sinistro" : "destro";
    if (path.empty()) {
        window_.showError(std::string("Nessun file scelto per il deck ") + deckName +
                          ": scegliere un file .wav nell'elenco dei file.");
        return nullptr;
    }
    try {
        return device.createBufferFromFile(path);
    } catch (const sound::SoundError& error) {
        window_.showError(std::string("Impossibile caricare il file per il deck ") + deckName + ".\n" + error.what());
        return nullptr;
    }
}

// The samples load behind the play: a long load shows how far it has come in the deck's path
// display, where the file's path comes back once it is over (or the deck stops).
void Player::showLoads() {
    for (const Side side : {Side::Left, Side::Right}) {
        Deck& deck = record(side);
        if (!deck.mainBuffer || (deck.loadShown.empty() && !deck.mainBuffer->loading())) continue;
        std::string text;
        if (deck.mainBuffer->loading() && clock_() - deck.loadStarted >= kShowLoadAfter)
            text = progressText(deck.mainBuffer->loadedBytes(), deck.mainBuffer->sizeBytes());
        if (text != deck.loadShown) {
            deck.loadShown = text;
            panel(side).setText(Field::PathDisplay, text.empty() ? deck.path : text);
        }
    }
}

void Player::stopShowingLoad(Side side) {
    Deck& deck = record(side);
    if (deck.loadShown.empty()) return;
    deck.loadShown.clear();
    panel(side).setText(Field::PathDisplay, deck.path);
}

}  // namespace turnova::engine
