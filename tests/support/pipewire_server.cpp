#include "tests/support/pipewire_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/environment.h"
#include "tests/support/local_socket.h"
#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// How long the three may take to be ready: started and ended again, they take about 70 ms here.
constexpr auto kReadyWithin = 10s;
// How long each may take to end on SIGTERM before it is killed.
constexpr auto kEndWithin = 5s;
// The status the shell gives a command it does not find (POSIX).
constexpr int kNotRun = 127;

bool writeFile(const std::string& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The daemon's own objects: the sink, and a graph held at its rate so that a stream at another
// rate is resampled to the sink's, as PulseAudio's null sink does.
std::string daemonConfiguration(const std::string& sinkName, int rate) {
    const std::string r = std::to_string(rate);
    return "context.properties = {\n"
           "    default.clock.rate = " + r + "\n"
           "    default.clock.allowed-rates = [ " + r + " ]\n"
           "}\n"
           "context.objects = [\n"
           "    { factory = adapter\n"
           "        args = {\n"
           "            factory.name = support.null-audio-sink\n"
           "            node.name = \"" + sinkName + "\"\n"
           "            node.description = \"" + sinkName + "\"\n"
           "            media.class = Audio/Sink\n"
           "            audio.format = F32\n"
           "            audio.rate = " + r + "\n"
           "            audio.channels = 2\n"
           "            audio.position = [ FL FR ]\n"
           "        }\n"
           "    }\n"
           "]\n";
}

// WirePlumber reads these after its defaults (the 50- files switch the monitors on) and before
// 90-enable-all.lua acts on them: a private server must not open the machine's sound cards,
// Bluetooth or cameras, which the user's own server may hold, and without a session bus the
// Flatpak portal's permission store would end WirePlumber at start.
constexpr const char* kSessionManagerMain =
    "alsa_monitor.enabled = false\n"
    "v4l2_monitor.enabled = false\n"
    "libcamera_monitor.enabled = false\n"
    "default_access.properties[\"enable-flatpak-portal\"] = false\n";
constexpr const char* kSessionManagerBluetooth = "bluez_monitor.enabled = false\n";
constexpr const char* kDropInName = "60-turnova-private.lua";

struct Program {
    const char* name;
    const char* package;
};
constexpr Program kDaemon{"pipewire", "pipewire-bin"};
constexpr Program kSessionManager{"wireplumber", "wireplumber"};
constexpr Program kPulse{"pipewire-pulse", "pipewire-pulse"};

}  // namespace

std::unique_ptr<PipeWireServer> PipeWireServer::start(const std::string& directory, const std::string& sinkName,
                                                      int sinkRate, std::vector<std::string> environment,
                                                      std::string& why) {
    const std::string config = directory + "/config";
    if (!writeFile(config + "/pipewire/pipewire.conf.d/turnova-null-sink.conf", daemonConfiguration(sinkName, sinkRate)) ||
        !writeFile(config + "/wireplumber/main.lua.d/" + kDropInName, kSessionManagerMain) ||
        !writeFile(config + "/wireplumber/bluetooth.lua.d/" + kDropInName, kSessionManagerBluetooth)) {
        why = "cannot write PipeWire's configuration in " + config;
        return nullptr;
    }
    std::unique_ptr<PipeWireServer> server(new PipeWireServer);
    server->directory_ = directory;
    server->sinkName_ = sinkName;
    // What would take the three away from the private directories: another server's address,
    // another configuration, and pipewire-pulse's own runtime path, which it puts before
    // XDG_RUNTIME_DIR.
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME", "PIPEWIRE_CONFIG_PREFIX",
                             "WIREPLUMBER_CONFIG_DIR", "WIREPLUMBER_DATA_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        unsetVariable(environment, name);
    setVariable(environment, "PIPEWIRE_RUNTIME_DIR=" + runtimeDirectory(directory));
    server->environment_ = std::move(environment);
    if (!server->launch(why)) return nullptr;
    return server;
}

bool PipeWireServer::launch(std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
    const auto spawn = [&](const Program& program, std::unique_ptr<ChildProcess>& process) {
        process = ChildProcess::start({program.name}, environment_, "", directory_ + "/" + program.name + ".log", why);
        if (!process)
            why = std::string(program.name) + " could not be run (is Debian's " + program.package + " installed?): " + why;
        return process != nullptr;
    };
    // Whether `process` still runs; with why set to its end when it does not.
    const auto alive = [&](const Program& program, ChildProcess& process) {
        if (process.running()) return true;
        why = std::string(program.name) + " ended at start (status " + std::to_string(process.waitFor(0ms).value_or(-1)) +
              "): " + lastWords(directory_ + "/" + program.name + ".log");
        return false;
    };

    if (!spawn(kDaemon, daemon_)) return false;
    const std::string daemonSocket = runtimeDirectory(directory_) + "/pipewire-0";
    bool up = waitUntil(
        [&] { return !daemon_->running() || acceptsConnections(daemonSocket); },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!alive(kDaemon, *daemon_)) return false;
    if (!up) {
        why = "pipewire did not accept connections within 10 s: " + lastWords(directory_ + "/pipewire.log");
        return false;
    }

    if (!spawn(kSessionManager, sessionManager_) || !spawn(kPulse, pulse_)) return false;
    // The default sink is WirePlumber's choice, which pipewire-pulse reports once it sees the
    // sink through the daemon: all three are then ready, and a new stream is linked to it.
    const std::string query = "pactl --server=" + quoted("unix:" + pulseSocket(directory_)) + " get-default-sink 2>/dev/null";
    int queryStatus = 0;
    std::string named;
    const auto ready = [&] {
        if (!daemon_->running() || !sessionManager_->running() || !pulse_->running()) return true;
        if (!acceptsConnections(pulseSocket(directory_))) return false;
        named.clear();
        if (FILE* p = popen(query.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, p)) named += line;
            queryStatus = pclose(p);
        }
        while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
        return named == sinkName_ || (WIFEXITED(queryStatus) && WEXITSTATUS(queryStatus) == kNotRun);
    };
    up = waitUntil(ready, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!alive(kDaemon, *daemon_) || !alive(kSessionManager, *sessionManager_) || !alive(kPulse, *pulse_)) return false;
    if (WIFEXITED(queryStatus) && WEXITSTATUS(queryStatus) == kNotRun) {
        why = "pactl could not be run (is Debian's pulseaudio-utils installed?)";
        return false;
    }
    if (!up) {
        why = "the private PipeWire did not make " + sinkName_ + " its default sink within 10 s (pactl says \"" +
              named + "\")\nwireplumber: " + lastWords(directory_ + "/wireplumber.log") +
              "\npipewire-pulse: " + lastWords(directory_ + "/pipewire-pulse.log");
        return false;
    }
    return true;
}

std::vector<ChildProcess*> PipeWireServer::processes() {
    std::vector<ChildProcess*> all;
    for (auto* p : {pulse_.get(), sessionManager_.get(), daemon_.get()})
        if (p) all.push_back(p);
    return all;
}

bool PipeWireServer::running() {
    return daemon_ && sessionManager_ && pulse_ && daemon_->running() && sessionManager_->running() &&
           pulse_->running();
}

PipeWireServer::~PipeWireServer() {
    const std::vector<ChildProcess*> all = processes();
    for (ChildProcess* p : all) {
        p->signal(SIGTERM);
        // A frozen server would keep SIGTERM pending until the deadline (stop() does the same).
        p->signal(SIGCONT);
    }
    const auto deadline = std::chrono::steady_clock::now() + kEndWithin;
    for (ChildProcess* p : all) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!p->waitFor(std::max(left, 0ms))) p->kill();
    }
}

void PipeWireServer::kill() {
    for (ChildProcess* p : processes()) p->kill();
}

bool PipeWireServer::startAgain(std::string& why) {
    if (running()) return true;
    kill();
    return launch(why);
}

void PipeWireServer::pause() {
    for (ChildProcess* p : processes()) p->signal(SIGSTOP);
}

void PipeWireServer::resume() {
    for (ChildProcess* p : processes()) p->signal(SIGCONT);
}

}  // namespace turnova::test
