/*
 * Every half second a timer polls the sound system and the audio thread's fault count. Load
 * failures, a lost output and a stopped recording go to the window, the rest to standard error.
 * Once the player has ended, load and recording errors are no longer shown.
 */
#include "output_watch.h"

#include <chrono>
#include <iostream>
#include <string>

#include "engine/player.h"
#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/sound_system.h"
#include "ui/form1.h"

namespace turnova {

namespace {

// Often enough that a lost output is said within a moment, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kWatchEvery{500};

}  // namespace

OutputWatch::OutputWatch(sound::MixerSoundSystem& sound, engine::Player& player, ui::Form1& form)
    : sound_(sound), player_(player), form_(form) {
    // The connection ends with timer_, a member, so the lambda never runs after the object it
    // captured is gone.
    QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
    timer_.start(kWatchEvery);
}

void OutputWatch::check() {
    // Without the flag the line would come again at each check for as long as the count stays
    // above zero.
    if (const sound::AudioThreadFaults faults = sound::audioThreadFaults(); faults.count > 0 && !faultsTold_) {
        std::cerr << "turnova: il thread audio ha chiamato " << faults.first
                  << ", che può bloccare o allocare: il suono continua, ma può avere dei vuoti\n";
        faultsTold_ = true;
    }
    for (const std::string& failure : sound_.takeLoadFailures())
        if (!player_.ended()) form_.showError(failure + " Il deck suona quello che è stato letto.");
    const sound::OutputCheck check = sound_.checkOutput();
    // The note and the retry failure are tested apart from the state, so one check can report
    // several things.
    if (!check.periodNote.empty()) std::cerr << "turnova: uscita: " << check.periodNote << '\n';
    if (check.state == sound::OutputCheck::State::Lost) form_.showNotice(check.message);
    if (!check.retryFailure.empty()) std::cerr << "turnova: uscita: ancora nessuna: " << check.retryFailure << '\n';
    if (check.state == sound::OutputCheck::State::Back)
        std::cerr << "turnova: " << check.message << "\nturnova: uscita: " << sound_.outputDescription() << '\n';
    if (const auto stopped = sound_.checkRecording(); stopped && !player_.ended()) form_.showError(*stopped);
}

}  // namespace turnova
