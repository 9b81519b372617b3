/*
 * Runs a throwaway jackd for a test and records what is played into it. Starting the server makes
 * a temporary directory, spawns the process there and polls with a probe client until one
 * connects; the directory also holds the log that error texts quote. The recorder is a separate
 * client whose process callback copies each period into buffers allocated beforehand and notes the
 * period's start time. The test's thread and JACK's thread share these through atomic counters,
 * stored after the data they cover. Frame times are worked out later from the noted cycles.
 */
#include "tests/support/jack_server.h"

#include <jack/jack.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/environment.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// How long the server may take to accept a client, and to end on SIGTERM before it is killed.
constexpr auto kReadyWithin = 10s;
constexpr auto kEndWithin = 5s;
// How long a server that has just let its probe go may refuse the recorder.
constexpr auto kRecorderConnectsWithin = 2s;
// How often a client tries to connect while the server comes up: a try costs libjack a few
// milliseconds.
constexpr auto kTryEvery = 50ms;

void quiet(const char*) {}

// JackServerName makes libjack read the extra last argument as the server to contact, and
// JackNoStartServer stops it from launching a server of its own when none answers. A failed try
// therefore just gives null, which lets the callers poll.
jack_client_t* connectTo(const std::string& server, const char* clientName) {
    jack_status_t status{};
    return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

}  // namespace

std::unique_ptr<JackServer> JackServer::start(int periodFrames, std::string& why, bool synchronous, int rate) {
    if (!inPath("jackd")) {
        why = "jackd is not installed (Debian package jackd2)";
        return nullptr;
    }
    const std::string pattern = makeTemporaryDirectory("turnova-jack", why);
    if (pattern.empty()) return nullptr;
    // From here on the object owns the directory, so each early return runs the destructor, which
    // ends the process and removes the files.
    std::unique_ptr<JackServer> server(new JackServer);
    server->dir_ = pattern;
    // The server takes the directory's last path component into its name, so servers with
    // different directories have different names.
    server->name_ = "turnova-" + std::filesystem::path(pattern).filename().string();
    server->periodFrames_ = periodFrames;
    std::vector<std::string> argv{"jackd", "--name", server->name_, "--realtime"};
    if (synchronous) argv.push_back("--sync");
    // Options before -d belong to jackd itself and those after the driver's name to the driver, so
    // these must come last.
    for (const std::string& a : {std::string("-d"), std::string("dummy"), std::string("-r"), std::to_string(rate),
                                 std::string("-p"), std::to_string(periodFrames), std::string("-P"),
                                 std::to_string(kPlaybackPorts), std::string("-C"), std::string("2")})
        argv.push_back(a);
    server->process_ = ChildProcess::start(argv, currentEnvironment(), server->dir_, server->dir_ + "/jackd.log", why);
    if (!server->process_) return nullptr;
    jack_client_t* probe = nullptr;
    const bool answered = waitUntil([&] {
        // libjack says a few lines on stderr for every try before the server is up; they are
        // not the test's to see, and its default printing is back after each try.
        jack_set_error_function(&quiet);
        jack_set_info_function(&quiet);
        probe = connectTo(server->name_, "turnova-probe");
        jack_set_error_function(nullptr);
        jack_set_info_function(nullptr);
        // A server that has died ends the wait early instead of using up the 10 s. That is why the
        // result alone does not mean success: a true result with no probe means jackd ended, a
        // false one that time ran out.
        return probe || !server->process_->running();
    }, kReadyWithin, kTryEvery);
    if (probe) {
        jack_client_close(probe);
        return server;
    }
    // The log is read into why before the return, because destroying the server deletes the
    // directory the log is in.
    why = answered ? "jackd ended at start: " + server->log()
                   : "jackd did not accept clients within 10 s: " + server->log();
    return nullptr;
}

JackServer::~JackServer() {
    // The process has to end before its working directory and log are removed. After an earlier
    // stopServer() this call does nothing, as process_ is already null.
    stopServer();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> JackServer::environment(std::vector<std::string> base) const {
    // Old entries go first so that the variable appears once in the result. The match includes the
    // equals sign, so a longer variable name with the same beginning stays.
    std::erase_if(base, [](const std::string& e) { return e.rfind("JACK_DEFAULT_SERVER=", 0) == 0; });
    base.push_back(variable());
    return base;
}

void JackServer::applyToThisProcess() const { setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1); }

void JackServer::stopServer() {
    // SIGTERM lets the server leave libjack's registry and remove its shared memory.
    if (process_) process_->stop(SIGTERM, kEndWithin);
    process_.reset();
}

std::string JackServer::log(std::size_t bytes) const {
    std::ifstream in(dir_ + "/jackd.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // With the default of 1500, a log of 2000 bytes comes back as "..." and its last 1500. A log
    // that cannot be opened reads as empty and gives "(no output)".
    if (text.size() > bytes) text = "..." + text.substr(text.size() - bytes);
    return text.empty() ? "(no output)" : text;
}

JackRecorder::JackRecorder(const std::string& serverName, std::string& why, double seconds) {
    // A server that has just let its probe go may refuse the next client for a moment.
    if (!waitUntil([&] { return (client_ = connectTo(serverName, "turnova-recorder")) != nullptr; }, kRecorderConnectsWithin,
                   kTryEvery)) {
        why = "the recorder cannot connect to the JACK server \"" + serverName + "\"";
        return;
    }
    rate_ = static_cast<int>(jack_get_sample_rate(client_));
    const auto room = static_cast<std::size_t>(seconds * rate_);
    // All memory is set aside before the client is activated, since the process callback must not
    // allocate. At 48000 samples per second, 30 s gives 1,440,000 frames a channel and 90,001
    // cycle entries.
    left_.assign(room, 0.0f);
    right_.assign(room, 0.0f);
    cycles_.assign(room / 16 + 1, Cycle{});  // a period is at least 16 frames
    inputs_[0] = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs_[1] = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // JACK takes callbacks only while a client is inactive, so activation comes last. If a step
    // fails, the client is closed and client_ goes back to null, which makes active() false and
    // leaves the destructor nothing to do.
    if (!inputs_[0] || !inputs_[1] || jack_set_process_callback(client_, &JackRecorder::onProcess, this) != 0 ||
        jack_set_xrun_callback(client_, &JackRecorder::onXrun, this) != 0 || jack_activate(client_) != 0) {
        why = "the recorder's client could not be set up";
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackRecorder::~JackRecorder() {
    if (!client_) return;
    // Deactivating ends the process callbacks before the buffers they write to are destroyed with
    // the object.
    jack_deactivate(client_);
    jack_client_close(client_);
}

int JackRecorder::periodFrames() const { return client_ ? static_cast<int>(jack_get_buffer_size(client_)) : 0; }

std::vector<std::string> JackRecorder::ports(const std::string& pattern, unsigned long flags) const {
    std::vector<std::string> names;
    // JACK returns a null-terminated array, or null when nothing matches. The names are copied
    // because the array must be given back with jack_free().
    if (const char** found = jack_get_ports(client_, pattern.empty() ? nullptr : pattern.c_str(), nullptr, flags)) {
        for (const char** p = found; *p; ++p) names.emplace_back(*p);
        jack_free(found);
    }
    return names;
}

std::vector<std::string> JackRecorder::connections(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (!p) return names;
    // The "all" variant also works for ports that belong to other clients, which the plain
    // jack_port_get_connections() does not.
    if (const char** found = jack_port_get_all_connections(client_, p)) {
        for (const char** c = found; *c; ++c) names.emplace_back(*c);
        jack_free(found);
    }
    return names;
}

std::uint32_t JackRecorder::playbackLatency(const std::string& port) const {
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (!p) return 0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(p, JackPlaybackLatency, &range);
    return range.max;
}

bool JackRecorder::record(const std::string& left, const std::string& right, std::string& why) {
    if (!client_) {
        why = "the recorder has no client";
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        jack_port_disconnect(client_, inputs_[i]);
        const std::string& source = i == 0 ? left : right;
        // EEXIST means the connection is already there, which is the wanted state, so it counts as
        // success.
        if (const int e = jack_connect(client_, source.c_str(), jack_port_name(inputs_[i])); e != 0 && e != EEXIST) {
            why = "cannot connect " + source + " to the recorder";
            return false;
        }
    }
    // Set after both connections are made, so a call that fails does not switch recording on.
    recording_.store(true, std::memory_order_release);
    return true;
}

void JackRecorder::stop() { recording_.store(false, std::memory_order_release); }

// Runs on JACK's real-time thread, so it neither locks nor allocates. It returns 0 even when it
// keeps nothing, because another value would tell JACK that the client has failed.
int JackRecorder::onProcess(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackRecorder*>(arg);
    if (!self->recording_.load(std::memory_order_acquire)) return 0;
    // Relaxed loads are enough here, as this callback is the one writer of both counters.
    const std::size_t at = self->kept_.load(std::memory_order_relaxed);
    const std::size_t cycle = self->cycleCount_.load(std::memory_order_relaxed);
    // A period that does not fit whole is dropped, so the buffers never hold part of one.
    if (at + frames > self->left_.size() || cycle >= self->cycles_.size()) return 0;
    jack_nframes_t currentFrames = 0;
    jack_time_t currentUsecs = 0, nextUsecs = 0;
    float periodUsecs = 0;
    // If JACK cannot give the cycle's start, the present time stands in, which is slightly later.
    if (jack_get_cycle_times(self->client_, &currentFrames, &currentUsecs, &nextUsecs, &periodUsecs) != 0)
        currentUsecs = jack_get_time();
    self->cycles_[cycle] = {at, currentUsecs};
    // Port buffers are valid for the current cycle alone, so they are fetched anew each time.
    const auto* l = static_cast<const float*>(jack_port_get_buffer(self->inputs_[0], frames));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(self->inputs_[1], frames));
    std::memcpy(self->left_.data() + at, l, frames * sizeof(float));
    std::memcpy(self->right_.data() + at, r, frames * sizeof(float));
    // The counters go up after the samples and the cycle entry are written. A reader that loads
    // them with acquire then sees the data they cover, and a reader that sees a frame counted also
    // finds its cycle.
    self->cycleCount_.store(cycle + 1, std::memory_order_release);
    self->kept_.store(at + frames, std::memory_order_release);
    return 0;
}

int JackRecorder::onXrun(void* arg) {
    static_cast<JackRecorder*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Binary search for the last cycle that starts at or before the frame. With periods of 128 at
// 48000 and three cycles kept, frame 300 lands in the one starting at 256, so 44 frames or about
// 917 microseconds are added to its start. Since each cycle has its own time, a pause between
// recordings does not shift later frames.
double JackRecorder::timeOfFrame(std::size_t i) const {
    const std::size_t count = cycleCount_.load(std::memory_order_acquire);
    std::size_t lo = 0, hi = count;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (cycles_[mid].firstFrame <= i) lo = mid;
        else hi = mid;
    }
    if (count == 0) return 0;
    return static_cast<double>(cycles_[lo].usecs) + static_cast<double>(i - cycles_[lo].firstFrame) * 1e6 / rate_;
}

bool JackRecorder::writeWave(const std::string& path) const {
    SF_INFO info{};
    info.samplerate = rate_;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const std::size_t n = frames();
    // libsndfile wants the channels interleaved: left at even places, right at odd ones.
    std::vector<float> interleaved(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        interleaved[2 * i] = left_[i];
        interleaved[2 * i + 1] = right_[i];
    }
    // A short write, such as on a full disk, counts as failure.
    const bool ok = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
    sf_close(file);
    return ok;
}

// The same clock as the cycle times, so the result can be compared with timeOfFrame().
std::uint64_t JackRecorder::now() { return jack_get_time(); }

}  // namespace turnova::test
