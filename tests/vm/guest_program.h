#pragma once

// The installed program in the test guest, on the guest's real kernel: run as one of the guest's
// users under the guest's X server with a Wayland session's variables (so that it reads the input
// devices rather than the X server), its controls clicked as the end-to-end tests click them, its
// sound recorded from the loopback card's capture side.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/real_program.h"

namespace turnova::test {

// The guest's users (tests/vm/make-image): the player may read the input devices and play sound,
// the listener may only play sound.
constexpr const char* kPlayer = "dj";
constexpr const char* kListener = "ospite";

// What the program says on standard error about its input, at start.
constexpr const char* kInputLine = "turnova: ingresso: ";
constexpr const char* kInBackground = "), in secondo piano";
constexpr const char* kWindowOnly = "turnova: ingresso: finestra (solo mentre la finestra ha il fuoco)";

// The tone every case plays: a 44100 Hz file, so that RESET gives the deck 44100 samples/s.
constexpr double kToneHz = 1000;
constexpr const char* kToneFile = "tone.wav";
constexpr double kToneAmplitude = 0.5;  // of full scale, as made
constexpr double kFileRate = 44100;     // samples per second

// Emulated, the guest runs many times slower than the machine it is on; these are far longer than
// anything takes there, and only bound a wait for what is observed.
constexpr auto kDeviceWithin = std::chrono::seconds(20);   // udev takes a device in; the program opens or drops it
constexpr auto kWindowWithin = std::chrono::seconds(90);   // the program's window comes up
constexpr auto kHeardWithin = std::chrono::seconds(30);    // a sound or a change of it is heard
constexpr auto kExitWithin = std::chrono::seconds(30);     // the program ends

// The frequency of the tone heard over [from, to), from the median of its cycles (between rising
// zero crossings), so that the few cycles an underrun breaks do not pull it off; 0 when the
// stretch holds no tone.
double heardFrequency(const Recording& r, std::size_t from, std::size_t to);
// The tone's amplitude over [from, to), of full scale: the median peak of its 50 ms windows that
// hold a tone; not a number when none does.
double heardLevel(const Recording& r, std::size_t from, std::size_t to);

// Owned by one test; every member that can fail records a gtest failure.
class GuestProgram : public RealProgram {
public:
    // A fresh folder (named after `tag`) with a music folder that holds kToneFile, on the display
    // that DISPLAY names.
    void setUpGuest(const std::string& tag);
    // Ends the program and the recording. The program's log is copied to the share's results as
    // `tag`.log, and when the test failed the recording too as `tag`.wav.
    void tearDownGuest(bool failed);

    // Starts the installed program as `user` in the music folder, with `more` ("NAME=value") in
    // its environment, and waits for its window.
    void startAs(const std::string& user, const std::vector<std::string>& more = {});
    // The line of the log that starts with kInputLine (the first), or empty.
    std::string inputLine() const;

    // Chooses kToneFile in the left deck, plays it and turns on its Frequenza mode.
    void playToneInFrequencyMode();
    // Clicks the left deck's RESET.
    void resetLeftDeck();

    // Whether the program has `node` open.
    bool holds(const std::string& node) const;
    bool waitUntilHolds(const std::string& node);
    bool waitUntilLetGo(const std::string& node);

    // The loopback card's capture side, recorded from now on into the test's folder, once the
    // program plays to the card (it opens its output at start).
    void startCapture();
    Recording captured() const;
    // Reads the recording as it grows until it holds `frames`; whether it did in kHeardWithin.
    bool waitForFrames(std::size_t frames);

    // What a motion of the left deck's tone did, from a recording.
    struct Heard {
        double before = 0;      // Hz, just before the motion
        double after = 0;       // Hz, once the motion had all come in
        double levelAfter = 0;  // of full scale
        bool rose = false;      // whether the tone was heard to rise at all
    };
    // Records the steady tone for a moment, does `move`, and measures the tone before it and once
    // it has risen; without a rise, what the recording ends with.
    Heard heardAcross(const std::function<void()>& move);

protected:
    std::unique_ptr<ChildProcess> capture_;
    std::string tag_;
};

}  // namespace turnova::test
