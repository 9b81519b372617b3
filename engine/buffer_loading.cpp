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

bool Player::anyDeckPlaying() const {
    for (const Deck& deck : decks_)
        if (deck.playing != kFalse) return true;
    return false;
}

std::shared_ptr<sound::SoundBuffer> Player::makeBuffer(Side side, std::shared_ptr<sound::SoundDevice> device,
                                                       const sound::BufferDescription& description,
                                                       const sound::WaveFormat& format) {
    // `device` is held here: the close box may end the program, and release every device, in
    // the middle of the load.
    const std::string path = record(side).path;
    const char* deckName = side == Side::Left ? "sinistro" : "destro";
    if (path.empty()) {
        window_.showError(std::string("Nessun file scelto per il deck ") + deckName +
                          ": scegliere un file .wav nell'elenco dei file.");
        return nullptr;
    }

    // The load runs on this thread, so it is the load that keeps the window and the Escape key
    // alive while it lasts. No command handler runs meanwhile, so the deck's record stays as it is.
    const auto started = clock_();
    auto windowDue = started + kWindowDuringLoadEvery;
    std::string shown;  // the progress text on display; empty while none is
    const sound::LoadProgress progress = [&](std::int64_t done, std::int64_t total) {
        if (ended_) return false;
        if (anyDeckPlaying() && escapeEnds()) return false;
        const auto now = clock_();
        if (now - started >= kShowLoadAfter) {
            if (std::string text = progressText(done, total); text != shown) {
                shown = std::move(text);
                panel(side).setText(Field::PathDisplay, shown);
            }
        }
        if (now >= windowDue) {
            windowDue = now + kWindowDuringLoadEvery;
            window_.processWindowEvents();
        }
        return !ended_;
    };

    std::shared_ptr<sound::SoundBuffer> buffer;
    try {
        buffer = device->createBufferFromFile(path, description, format, progress);
    } catch (const sound::LoadAbandoned&) {
    } catch (const sound::SoundError& error) {
        if (!ended_)
            window_.showError(std::string("Impossibile caricare il file per il deck ") + deckName + ".\n" +
                              error.what());
    }
    if (ended_) return nullptr;
    if (!shown.empty()) panel(side).setText(Field::PathDisplay, path);
    return buffer;
}

}  // namespace turnova::engine
