#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pipewire_server.h"

namespace turnova::test {

// A private desktop sound server with one null sink, for one test: its own temporary directory
// (HOME, runtime, config and state paths, sockets), no session bus, no autospawn; it runs as root
// or as a normal user and is stopped, with everything it started, when the object is destroyed.
// It runs on whichever stack the machine has: PulseAudio where `pulseaudio` is installed, else a
// private PipeWire (PipeWireServer: pipewire, wireplumber and pipewire-pulse), which answers the
// same PulseAudio clients; TURNOVA_TEST_SOUND_SERVER=pulseaudio or =pipewire forces one. ALSA's
// default device is pointed at it through ALSA_CONFIG_PATH (ALSA's pulse plug-in, which talks to
// either), so the program's ALSA output plays into the null sink; the sink's monitor can be
// recorded with parec. Any thread, one at a time.
//
//     std::string why;
//     auto server = SoundServer::start(why);
//     if (!server) GTEST_SKIP() << why;
//     server->applyToThisProcess();                  // before the first ALSA call
//     ASSERT_TRUE(server->startRecording(dir + "/heard.wav", why)) << why;
//     ... play ...
//     server->stopRecording();
//     EXPECT_GE(alignedCorrelation(dir + "/heard.wav", reference, why), 0.9) << why;
//
// For a child process (the real program), pass environment(), or environment(otherEnv) to add
// these variables to another environment such as XServer::environment().
class SoundServer {
public:
    enum class Stack { PulseAudio, PipeWire };
    // The variable that forces a stack: "pulseaudio" or "pipewire".
    static constexpr const char* kStackVariable = "TURNOVA_TEST_SOUND_SERVER";

    // The stack start() runs on: the one kStackVariable names, else PulseAudio where pulseaudio
    // is in PATH and PipeWire where it is not. Nothing, with why set, when the variable names
    // neither.
    static std::optional<Stack> chosenStack(std::string& why);
    // Whether start() can be given a JACK server here: only PulseAudio has a sink that plays into
    // one. False with the reason otherwise.
    static bool playsIntoJack(std::string& why);

    // Starts the server on chosenStack() and waits (up to 10 s) until it is ready: it accepts
    // connections and, on PipeWire, the null sink is its default sink. Null, with why set (and
    // the server's own last words), when it cannot. With `jackServer`, its default sink plays
    // into that JACK server (PulseAudio's module-jack-sink, ports "turnova-pulse:front-left" and
    // "front-right", not connected) instead of the null sink, whose monitor is then not there to
    // record; where playsIntoJack() is false, start() is then null with its reason.
    static std::unique_ptr<SoundServer> start(std::string& why, const std::string& jackServer = "");

    // Stops the recorder and the server, every process of it (SIGTERM, SIGKILL after 5 s), and
    // removes the directory.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    Stack stack() const { return stack_; }
    // "unix:<dir>/native" on PulseAudio, "unix:<dir>/run/pulse/native" on PipeWire.
    const std::string& address() const { return address_; }
    const std::string& sinkName() const { return sinkName_; }
    int sinkRate() const { return 48000; }                     // samples per second, float stereo
    const std::string& directory() const { return dir_; }

    // The variables that point a client at this server, as "NAME=value": PULSE_SERVER,
    // PULSE_CLIENTCONFIG, ALSA_CONFIG_PATH, JACK_DEFAULT_SERVER naming no server, and
    // PIPEWIRE_RUNTIME_DIR with PIPEWIRE_REMOTE for a native PipeWire client: on PipeWire they
    // name the private daemon, on PulseAudio a directory where no daemon listens, so that such a
    // client finds no other PipeWire either.
    std::vector<std::string> variables() const;
    // `base` (default: this process's environment) with variables() set in it.
    std::vector<std::string> environment() const;
    std::vector<std::string> environment(std::vector<std::string> base) const;
    // Sets variables() in this process. Call before ALSA is first used.
    void applyToThisProcess() const;

    // Records the sink's monitor (float stereo at sinkRate()) into a wave file until
    // stopRecording(). Returns once samples reach the file; false with why set otherwise.
    bool startRecording(const std::string& wavePath, std::string& why);
    // Ends the recording and waits until the file is complete. Idempotent.
    void stopRecording();

    // Kills the server at once (on PipeWire, its three processes), as a crash would: its clients
    // lose their streams. The recorder, if any, ends with it.
    void stopServer();
    // Starts a server killed by stopServer() again on the same socket and sink; true at once if
    // it runs. False with why set when it does not come up within 10 s.
    bool startServerAgain(std::string& why);

    // Freezes the server (SIGSTOP; on PipeWire, its three processes), as a hung device would: its
    // clients' streams stall but stay open. resumeServer() lets it go on (SIGCONT).
    void pauseServer();
    void resumeServer();

private:
    SoundServer() = default;
    // Starts the stack's server on the files in dir_ and waits until it is ready.
    bool launch(std::string& why);
    // What the server's processes run in: this process's environment with HOME and the XDG
    // directories in dir_, and no display, session or other sound server.
    std::vector<std::string> serverEnvironment() const;

    Stack stack_ = Stack::PulseAudio;
    std::unique_ptr<ChildProcess> server_;  // PulseAudio's daemon
    std::unique_ptr<PipeWireServer> pipewire_;
    std::unique_ptr<ChildProcess> recorder_;
    std::string dir_;
    std::string address_;
    std::string sinkName_ = "turnova_null";
    std::string alsaConfigPath_;
};

// Normalised cross-correlation of two wave files (each mixed to mono) at the lag where they
// match best: the reference is resampled to the recording's rate, slid along the recording,
// and at the best lag sum(rec * ref) / sqrt(sum(rec^2) sum(ref^2)) is returned, over the
// reference's whole length. -1 with why set when a file cannot be read or is too short.
double alignedCorrelation(const std::string& recordingPath, const std::string& referencePath, std::string& why);

}  // namespace turnova::test
