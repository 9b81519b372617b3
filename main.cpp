#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>

#include "engine/player.h"
#include "output_watch.h"
#include "platform/input/input_system.h"
#include "platform/input/window_input.h"
#include "platform/sound/samples/sample_memory.h"
#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/sound_system.h"
#include "turnova_version.h"
#include "ui/command_line.h"
#include "ui/deck_view.h"
#include "ui/display_loss.h"
#include "ui/ending_signals.h"
#include "ui/first_frame.h"
#include "ui/form1.h"
#include "ui/start_messages.h"
#include "ui/window_input_feed.h"

namespace {

using namespace turnova;

// The output in use, and what the start found of it, on standard error.
void tellOutput(const sound::MixerSoundSystem& sound) {
    std::cerr << "turnova: uscita: " << sound.outputDescription() << '\n';
    if (const std::string notice = sound.realtimeNotice(); !notice.empty()) std::cerr << "turnova: uscita: " << notice << '\n';
    if (const std::string notice = sound.passedOverNotice(); !notice.empty())
        std::cerr << "turnova: uscita: prima di questa, " << notice << '\n';
    if (const std::string notice = sound::memoryLockNotice(); !notice.empty()) std::cerr << "turnova: " << notice << '\n';
}

// The passes the control loops made, and the rate they reached while they ran.
void tellPasses(const engine::Player& player) {
    std::cerr << "turnova: passate del ciclo di controllo: " << player.passes();
    if (const double seconds = std::chrono::duration<double>(player.loopTime()).count(); seconds > 0)
        std::cerr << " (" << std::llround(static_cast<double>(player.passes()) / seconds) << " al secondo)";
    std::cerr << '\n';
}

// The set's end, after the player has ended: the fade heard (and recorded) before the counts are
// taken, then the closing lines.
void finishSet(ui::Form1& form, sound::MixerSoundSystem& sound, const engine::Player& player) {
    form.setPlayer(nullptr);
    sound.closeOutput();
    std::cerr << "turnova: vuoti dell'uscita (underrun): " << sound.underruns() << '\n';
    tellPasses(player);
    if (const std::string recorded = sound.finishRecording(); !recorded.empty()) std::cerr << "turnova: " << recorded << '\n';
    if (const sound::AudioThreadFaults faults = sound::audioThreadFaults(); faults.count > 0)
        std::cerr << "turnova: chiamate che possono bloccare o allocare sul thread audio: " << faults.count << '\n';
}

}  // namespace

int main(int argc, char* argv[]) {
    const ui::CommandLine commandLine = ui::parseCommandLine(argc, argv, kVersion);
    if (commandLine.action == ui::CommandLine::Action::Exit) {
        std::cout << commandLine.out;
        std::cerr << commandLine.err;
        return commandLine.status;
    }
    // The recording's name is the time of the start; a file of that name is refused now, before
    // anything opens, so that a set is never recorded over.
    std::string recordPath;
    if (commandLine.record) {
        try {
            recordPath = sound::SetRecording::expandName(*commandLine.record, std::time(nullptr));
        } catch (const sound::RecordingError& error) {
            std::cerr << "turnova: " << error.what() << '\n';
            return 2;
        }
        struct stat st {};
        if (::lstat(recordPath.c_str(), &st) == 0) {
            std::cerr << "turnova: " << sound::SetRecording::refusal(recordPath, EEXIST) << '\n';
            return 2;
        }
    }
    sound::setOutputEnvironment();
    ui::EndingSignals::blockInEveryThread();
    ui::holdStartMessages(argc, argv);
    QApplication app(argc, argv);
    ui::releaseStartMessages();
    app.setApplicationVersion(QString::fromLatin1(kVersion));
    // On Wayland the window's application id: the desktop finds its entry and icon by it.
    app.setDesktopFileName(QString::fromLatin1(kAppId));
    std::cerr << "turnova: versione " << kVersion << '\n';

    auto windowInput = std::make_shared<input::WindowInput>();
    ui::WindowInputFeed feed(windowInput);
    app.installEventFilter(&feed);

    ui::Form1 form;
    // The window first: the rest of the start (the icon, the browsers' listings, probing the
    // outputs and the input devices) takes longer than showing it.
    form.show();
    ui::awaitFirstFrame(form);
    form.completeAfterFirstFrame();

    // Without an output the program still opens: the decks can be set up, and the output is
    // tried again every few seconds as for one lost while playing.
    std::string noOutput;
    auto sound = sound::openSoundSystemOrAwaitOutput(noOutput);
    tellOutput(*sound);
    if (!recordPath.empty()) {
        try {
            sound->startRecording(recordPath);
        } catch (const sound::RecordingError& error) {
            std::cerr << "turnova: " << error.what() << '\n';
            return 2;
        }
    }
    auto inputSystem = input::openInputSystem(windowInput);

    engine::Player player(*sound, *inputSystem, form.deck(engine::Side::Left),
                          form.deck(engine::Side::Right), form, commandLine.passesPerSecond);
    form.setPlayer(&player);
    player.load();
    // A lost display ends the set as SIGTERM does, from inside Qt's last message, with status 1.
    ui::DisplayLoss displayLoss([&] {
        player.end();
        finishSet(form, *sound, player);
    });


    // A logout, a shutdown or Ctrl+C ends the set as Escape does: the fade, then main's own end.
    ui::EndingSignals endingSignals([&](int signal) {
        std::cerr << "turnova: ricevuto SIG" << sigabbrev_np(signal) << ": il programma termina\n";
        player.end();
    });
    OutputWatch outputWatch(*sound, player, form);

    if (!noOutput.empty())
        form.showNotice("Nessuna uscita audio.\n" + noOutput + "\nIl programma riprova ad aprirla ogni " +
                       std::to_string(sound::MixerSoundSystem::kRetryEvery.count()) +
                       " secondi; i deck suonati intanto si sentono da dove sono appena l'uscita c'è.");
    if (const std::string notice = inputSystem->fallbackNotice(); !notice.empty())
        form.showNotice(notice, true);  // the input layer has logged it
    if (!form.quitRequested()) app.exec();
    finishSet(form, *sound, player);
    return 0;
}
