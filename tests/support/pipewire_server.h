#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace turnova::test {

// The three processes of a private PipeWire, as a desktop runs them: the daemon (`pipewire`),
// its session manager (`wireplumber`, which links each new stream to the default sink) and its
// PulseAudio server (`pipewire-pulse`). The daemon makes one null sink at start, from a
// configuration file of its own, and WirePlumber makes it the default sink; WirePlumber opens no
// device (its sound card, Bluetooth and camera monitors are off) and needs no D-Bus session bus (its
// Flatpak portal is off), so none is started. SoundServer runs it where pulseaudio is not
// installed, or when asked to; tests use it through SoundServer. Any thread, one at a time.
class PipeWireServer {
public:
    // Writes the configuration under `directory` (config/pipewire, config/wireplumber), starts the
    // three with `environment` (which must point HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and
    // XDG_STATE_HOME at directory's home, run, config and state) and waits, up to 10 s, until
    // the PulseAudio server names `sinkName` as its default sink. The sink takes float stereo at
    // `sinkRate` samples per second, the graph's only rate. Null, with why set (and the last words
    // of the process that failed), when it cannot.
    static std::unique_ptr<PipeWireServer> start(const std::string& directory, const std::string& sinkName,
                                                 int sinkRate, std::vector<std::string> environment,
                                                 std::string& why);
    // Ends the three: SIGTERM, SIGKILL for any still there after 5 s.
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // Where the daemon's socket (pipewire-0) and the PulseAudio server's (pulse/native) are, for
    // the three started on `directory`.
    static std::string runtimeDirectory(const std::string& directory) { return directory + "/run"; }
    static std::string pulseSocket(const std::string& directory) { return runtimeDirectory(directory) + "/pulse/native"; }

    // Kills the three at once (SIGKILL), as a crash would.
    void kill();
    // Starts the three again after kill(), on the same sockets and sink; true at once while they
    // run. False with why set when they are not ready within 10 s.
    bool startAgain(std::string& why);
    // Freezes the three (SIGSTOP) as a hung server would; resume() lets them go on (SIGCONT).
    void pause();
    void resume();

private:
    PipeWireServer() = default;
    // Starts the daemon, then its two clients once it accepts connections, and waits until the
    // sink is the default one.
    bool launch(std::string& why);
    bool running();
    // The processes in the order they are ended: clients before their daemon.
    std::vector<ChildProcess*> processes();

    std::string directory_;
    std::string sinkName_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> pulse_;
    std::unique_ptr<ChildProcess> sessionManager_;
    std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace turnova::test
