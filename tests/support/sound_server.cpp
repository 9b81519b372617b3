/*
 * Runs a throwaway sound server for a test, records what it plays and scores the recording against
 * a reference. SoundServer::start() picks a stack, fills a temporary directory with configuration
 * and hands over to launch(), which startServerAgain() uses too, so a restarted server finds the
 * same files and socket. On PulseAudio the process is held in server_, on PipeWire in pipewire_,
 * and the stop, pause and resume methods act on whichever is set. Clients are steered to it by the
 * environment variables alone. alignedCorrelation() is separate from the class and works on two
 * finished wave files through an FFT.
 */
#include "tests/support/sound_server.h"

#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/fft.h"
#include "tests/support/local_socket.h"
#include "tests/support/wait_until.h"

#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// How long PulseAudio may take to accept connections, and a server or a recorder to end when
// asked before it is killed.
constexpr auto kReadyWithin = 10s;
constexpr auto kEndWithin = 5s;

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The first readable file wins; an empty result means there is none, and start() gives up on it.
std::string findAlsaConfig() {
    for (const char* path : {"/usr/share/alsa/alsa.conf", "/etc/alsa/alsa.conf"})
        if (access(path, R_OK) == 0) return path;
    return "";
}

}  // namespace

// A variable set to an empty string counts as unset, so both lead to the search in PATH.
std::optional<SoundServer::Stack> SoundServer::chosenStack(std::string& why) {
    const char* forced = std::getenv(kStackVariable);
    const std::string name = forced ? forced : "";
    if (name == "pulseaudio") return Stack::PulseAudio;
    if (name == "pipewire") return Stack::PipeWire;
    if (!name.empty()) {
        why = std::string(kStackVariable) + "=" + name + " names no sound server: \"pulseaudio\" or \"pipewire\"";
        return std::nullopt;
    }
    return inPath("pulseaudio") ? Stack::PulseAudio : Stack::PipeWire;
}

// When chosenStack() gives nothing, neither comparison holds: the result is false and why keeps
// the reason chosenStack() set.
bool SoundServer::playsIntoJack(std::string& why) {
    const std::optional<Stack> stack = chosenStack(why);
    if (stack == Stack::PipeWire)
        why = "the private PipeWire has no sink that plays into a JACK server (PulseAudio's module-jack-sink; "
              "PipeWire's counterpart, libspa-0.2-jack's JACK device, is not set up here): it takes pulseaudio "
              "and pulseaudio-module-jack";
    return stack == Stack::PulseAudio;
}

std::unique_ptr<SoundServer> SoundServer::start(std::string& why, const std::string& jackServer) {
    const std::optional<Stack> stack = chosenStack(why);
    if (!stack || (!jackServer.empty() && !playsIntoJack(why))) return nullptr;
    const std::string alsaConfig = findAlsaConfig();
    if (alsaConfig.empty()) {
        why = "ALSA's configuration (/usr/share/alsa/alsa.conf) is missing";
        return nullptr;
    }
    const std::string pattern = makeTemporaryDirectory("turnova-sound", why);
    if (pattern.empty()) return nullptr;
    // Once dir_ is set, the object owns the directory, so each null return below also removes it
    // through the destructor.
    std::unique_ptr<SoundServer> server(new SoundServer);
    server->stack_ = *stack;
    server->dir_ = pattern;
    const std::string& dir = server->dir_;
    for (const char* sub : {"/home", "/run", "/config", "/state"}) mkdir((dir + sub).c_str(), 0700);
    const std::string socketPath = *stack == Stack::PipeWire ? PipeWireServer::pulseSocket(dir) : dir + "/native";
    server->address_ = "unix:" + socketPath;
    // ALSA reads the files of this colon-separated list in order. The system's comes first for its
    // general definitions, then ours, whose "!" entries replace the default device.
    server->alsaConfigPath_ = alsaConfig + ":" + dir + "/asound.conf";

    const std::string sink =
        jackServer.empty()
            ? "load-module module-null-sink sink_name=" + server->sinkName_ + " rate=48000 channels=2 format=float32le\n"
            : "load-module module-jack-sink sink_name=" + server->sinkName_ + " server_name=" + jackServer +
                  " client_name=turnova-pulse channels=2 connect=0\n";
    // PulseAudio runs the script from top to bottom: the sink has to exist before it can be named
    // the default, and the socket is opened last, so a client that can connect finds the sink
    // already there.
    const std::string script = sink +
                               "set-default-sink " + server->sinkName_ + "\n"
                               "load-module module-native-protocol-unix socket=" + socketPath +
                               " auth-anonymous=1\n";
    const std::string alsa = "pcm.!default { type pulse server \"" + server->address_ + "\" }\n"
                             "ctl.!default { type pulse server \"" + server->address_ + "\" }\n";
    // PipeWireServer writes its own configuration, so server.pa is needed on PulseAudio only; the
    // two client files below serve both stacks.
    const bool scripted = *stack == Stack::PipeWire || writeFile(dir + "/server.pa", script);
    if (!scripted || !writeFile(dir + "/asound.conf", alsa) ||
        !writeFile(dir + "/client.conf", "autospawn = no\n")) {
        why = "cannot write the sound server's files in " + dir;
        return nullptr;
    }

    if (!server->launch(why)) return nullptr;
    return server;
}

std::vector<std::string> SoundServer::serverEnvironment() const {
    const std::string& dir = dir_;
    std::vector<std::string> env = currentEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_ID"})
        unsetVariable(env, name);
    setVariable(env, "HOME=" + dir + "/home");
    setVariable(env, "XDG_RUNTIME_DIR=" + dir + "/run");
    setVariable(env, "XDG_CONFIG_HOME=" + dir + "/config");
    setVariable(env, "XDG_STATE_HOME=" + dir + "/state");
    // Set to a path in the private directory rather than left unset, since a D-Bus client without
    // an address may look for a session bus elsewhere or launch one.
    setVariable(env, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus");
    return env;
}

bool SoundServer::launch(std::string& why) {
    if (stack_ == Stack::PipeWire) {
        // pipewire_ outlives stopServer(), so finding it set means a restart on the configuration
        // already written, not a first start.
        if (pipewire_) return pipewire_->startAgain(why);
        pipewire_ = PipeWireServer::start(dir_, sinkName_, sinkRate(), serverEnvironment(), why);
        return pipewire_ != nullptr;
    }
    const std::string& dir = dir_;
    const std::string socketPath = dir + "/native";
    std::vector<std::string> env = serverEnvironment();
    setVariable(env, "PULSE_STATE_PATH=" + dir + "/state");
    setVariable(env, "PULSE_RUNTIME_PATH=" + dir + "/run");
    const std::string log = dir + "/server.log";
    // Real-time and high priority, as Debian's daemon.conf sets them for a desktop's server: at
    // no special priority, a busy machine held the server off long enough to run dry.
    server_ = ChildProcess::start({"pulseaudio", "-n", "-F", dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--system=no", "--disable-shm=yes", "--realtime=yes",
                                   "--high-priority=yes", "--log-target=stderr"},
                                  env, "", log, why);
    if (!server_) {
        why += " (is pulseaudio installed?)";
        return false;
    }
    // The wait ends on the first connection or on the process's death, whichever comes first.
    // Death is checked first below, as its log says more than a timeout would.
    const bool up = waitUntil([&] { return !server_->running() || acceptsConnections(socketPath); }, kReadyWithin);
    if (!server_->running()) {
        server_.reset();
        why = "pulseaudio ended at start: " + lastWords(log);
        return false;
    }
    if (!up) {
        why = "pulseaudio did not accept connections within 10 s: " + lastWords(log);
        return false;
    }
    return true;
}

// pipewire_ is kept, for startAgain() needs the object, while server_ is cleared, which is how
// startServerAgain() knows that PulseAudio must be launched anew.
void SoundServer::stopServer() {
    if (pipewire_) pipewire_->kill();
    server_.reset();
}

void SoundServer::pauseServer() {
    if (pipewire_) pipewire_->pause();
    if (server_) server_->signal(SIGSTOP);
}

void SoundServer::resumeServer() {
    if (pipewire_) pipewire_->resume();
    if (server_) server_->signal(SIGCONT);
}

bool SoundServer::startServerAgain(std::string& why) {
    if (server_) return true;
    return launch(why);
}

// The order matters: the recorder ends while its server is still there, and the directory goes
// last because the processes keep their logs and sockets in it.
SoundServer::~SoundServer() {
    stopRecording();
    pipewire_.reset();
    if (server_) server_->stop(SIGTERM, kEndWithin);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::vector<std::string> SoundServer::variables() const {
    // A JACK server would come first: a name no server has keeps the client on ALSA's default.
    // A PipeWire daemon would come next: the runtime directory holds the private one's socket
    // on PipeWire, and none on PulseAudio.
    return {"PULSE_SERVER=" + address_, "PULSE_CLIENTCONFIG=" + dir_ + "/client.conf",
            "ALSA_CONFIG_PATH=" + alsaConfigPath_,
            "JACK_DEFAULT_SERVER=turnova-no-jack-" + std::filesystem::path(dir_).filename().string(),
            "PIPEWIRE_RUNTIME_DIR=" + PipeWireServer::runtimeDirectory(dir_), "PIPEWIRE_REMOTE=pipewire-0"};
}

std::vector<std::string> SoundServer::environment() const { return environment(currentEnvironment()); }

std::vector<std::string> SoundServer::environment(std::vector<std::string> base) const {
    for (const auto& v : variables()) setVariable(base, v);
    // A sink name inherited from the desktop would take precedence over this server's default
    // sink.
    unsetVariable(base, "PULSE_SINK");
    return base;
}

void SoundServer::applyToThisProcess() const {
    // Each entry is cut at its first '=', so a value may contain further ones. setenv is not safe
    // against other threads reading the environment, so call this before they start.
    for (const auto& v : variables()) {
        const auto eq = v.find('=');
        setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
    unsetenv("PULSE_SINK");
}

bool SoundServer::startRecording(const std::string& wavePath, std::string& why) {
    stopRecording();
    const std::string log = dir_ + "/parec.log";
    recorder_ = ChildProcess::start({"parec", "--server=" + address_, "--device=" + sinkName_ + ".monitor",
                                     "--file-format=wav", "--format=float32le", "--rate=48000", "--channels=2",
                                     "--latency-msec=10", wavePath},
                                    environment(), "", log, why);
    if (!recorder_) {
        why += " (is pulseaudio-utils installed?)";
        return false;
    }
    // Connected once the server lists a source output; recording once samples reach the file
    // (the sink may take a while to deliver its first block, and a short recording would miss it).
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Any line of output counts as the recorder's connection, which presumes that nothing else is
    // recording from this server.
    const std::string query = "pactl --server=" + address_ + " list short source-outputs 2>/dev/null";
    bool listed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!recorder_->running()) {
            recorder_.reset();
            why = "parec ended at start: " + lastWords(log);
            return false;
        }
        if (!listed) {
            if (FILE* p = popen(query.c_str(), "r")) {
                char line[256];
                listed = std::fgets(line, sizeof line, p) != nullptr;
                pclose(p);
            }
        } else {
            constexpr std::uintmax_t kPastTheHeader = 1024;  // bytes: a header and some samples
            std::error_code error;
            // On failure file_size returns the largest value of its type, which would pass the
            // size test, so the error has to be checked as well.
            if (std::filesystem::file_size(wavePath, error) > kPastTheHeader && !error) return true;
        }
        // Asking pactl starts a process each time, so that is done less often; the file's size is
        // cheap to poll, and a short pause lets playing begin soon after the first samples.
        std::this_thread::sleep_for(listed ? 5ms : 20ms);
    }
    why = std::string(listed ? "parec connected but wrote no samples" : "parec did not connect") +
          " within 5 s: " + lastWords(log);
    stopRecording();
    return false;
}

void SoundServer::stopRecording() {
    // SIGINT lets parec close the wave file properly, which an outright kill would not.
    if (recorder_) recorder_->stop(SIGINT, kEndWithin);
    recorder_.reset();
}

namespace {

// Channels are added, not averaged: a frame of 0.25 and 0.5 becomes 0.75. The scale cancels out in
// the normalised result. The output has as many frames as were really read, even if the header
// promised more.
bool readMono(const std::string& path, std::vector<double>& out, int& rate, std::string& why) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        why = "cannot read \"" + path + "\": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t n = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    out.assign(static_cast<std::size_t>(n), 0.0);
    for (sf_count_t i = 0; i < n; ++i)
        for (int c = 0; c < info.channels; ++c) out[static_cast<std::size_t>(i)] += frames[static_cast<std::size_t>(i * info.channels + c)];
    rate = info.samplerate;
    return true;
}

}  // namespace

double alignedCorrelation(const std::string& recordingPath, const std::string& referencePath, std::string& why) {
    std::vector<double> rec, raw;
    int recRate = 0, refRate = 0;
    if (!readMono(recordingPath, rec, recRate, why) || !readMono(referencePath, raw, refRate, why)) return -1;
    if (raw.size() < 2) {
        why = "the reference \"" + referencePath + "\" is too short";
        return -1;
    }
    // Linear interpolation to the recording's rate, keeping both end points. With 44101 frames at
    // 44100 Hz and a recording at 48000 Hz, ref gets 44100 * 48000 / 44100 + 1 = 48001 frames.
    // Frame 1 lies at 0.91875, between raw[0] and raw[1]; frame 48000 lies at 44100, the last one,
    // which has no right neighbour and is taken as it is.
    std::vector<double> ref(static_cast<std::size_t>(static_cast<double>(raw.size() - 1) * recRate / refRate) + 1);
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double at = static_cast<double>(i) * refRate / recRate;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        ref[i] = k + 1 < raw.size() ? raw[k] * (1 - f) + raw[k + 1] * f : raw[k];
    }
    if (rec.size() < ref.size()) {
        why = "the recording \"" + recordingPath + "\" (" + std::to_string(rec.size()) +
              " frames) is shorter than the reference (" + std::to_string(ref.size()) + " frames)";
        return -1;
    }
    // Products of transforms give a circular correlation. Padding with zeros to at least both
    // lengths together keeps the end from wrapping onto the start: 96000 + 48001 frames need n =
    // 262144.
    std::size_t n = 1;
    while (n < rec.size() + ref.size()) n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (std::size_t i = 0; i < rec.size(); ++i) a[i] = rec[i];
    for (std::size_t i = 0; i < ref.size(); ++i) b[i] = ref[i];
    fft(a, false);
    fft(b, false);
    // The conjugate turns convolution into correlation: after the inverse, a[lag] is proportional
    // to the sum of rec[lag + i] * ref[i].
    for (std::size_t i = 0; i < n; ++i) a[i] *= std::conj(b[i]);
    fft(a, true);
    std::size_t best = 0;
    // Only lags where the whole reference fits inside the recording are tried, and the first of
    // equal peaks is kept. The sign counts, so a recording with inverted polarity does not match
    // at its negative peak.
    for (std::size_t lag = 0; lag + ref.size() <= rec.size(); ++lag)
        if (a[lag].real() > a[best].real()) best = lag;
    double cross = 0, recEnergy = 0, refEnergy = 0;
    // The energy is taken over the matched stretch alone, so silence or noise around it does not
    // lower the score. Loudness cancels too: a perfect copy at half volume gives 0.5 / sqrt(0.25 *
    // 1) = 1.
    for (std::size_t i = 0; i < ref.size(); ++i) {
        cross += rec[best + i] * ref[i];
        recEnergy += rec[best + i] * rec[best + i];
        refEnergy += ref[i] * ref[i];
    }
    // Either sum being zero would mean dividing by zero. A silent recording is a valid result that
    // scores 0, whereas a silent reference makes the comparison meaningless and gives -1.
    if (recEnergy <= 0 || refEnergy <= 0) {
        why = recEnergy <= 0 ? "the recording is silent where the reference should be" : "the reference is silent";
        return recEnergy <= 0 ? 0.0 : -1.0;
    }
    why.clear();
    return cross / std::sqrt(recEnergy * refEnergy);
}

}  // namespace turnova::test
