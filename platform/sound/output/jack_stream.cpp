/*
 * Plays the mixer's stereo sound through a JACK client. Opening makes the client, its two ports
 * and its callbacks, and picks the physical playback ports; starting attaches the mixer, activates
 * the client and connects the ports, in that order. JACK then calls the process callback each
 * period, which has the mixer render interleaved samples and splits them into the two port
 * buffers. The other callbacks pass on the period, latency, xruns and shutdown through atomics.
 */
#include "platform/sound/output/jack_stream.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sound/output/library_messages.h"
#include "platform/interfaces/sound_device.h"

namespace turnova::sound {

namespace {

constexpr const char* kPortNames[2] = {"out_left", "out_right"};

// The window is Italian; JACK's own words are added where it has any.
std::string withLines(std::string message, std::uint64_t mark) {
    if (const std::string lines = libraryLinesSince(mark); !lines.empty()) message += " (" + lines + ")";
    return message;
}

// Whether the libjack in use is PipeWire's, which lives in PipeWire's own directory.
bool pipeWireJack() {
    Dl_info info{};
    // dladdr gives the path of the loaded object that holds the function, so the answer follows
    // the library in use at run time; when no path is found the library counts as plain JACK.
    if (!dladdr(reinterpret_cast<void*>(&jack_client_open), &info) || !info.dli_fname) return false;
    return std::strstr(info.dli_fname, "pipewire") != nullptr;
}

// What a server that runs said when it refused the client, in the window's words.
std::string refusalOf(jack_status_t status) {
    struct Word {
        unsigned bit;
        const char* says;
    };
    constexpr Word kWords[] = {
        {JackServerError, "la comunicazione con il server non riesce"},
        {JackVersionError, "il server parla un'altra versione del protocollo"},
        {JackShmFailure, "la memoria condivisa del server non è accessibile"},
        {JackInitFailure, "il client non si avvia"},
        {JackClientZombie, "il client è stato scartato dal server"},
        {JackBackendError, "il driver del server ha un errore"},
        {JackInvalidOption, "un'opzione non è accettata"},
        {JackServerFailed, "il server non risponde"},
    };
    std::string said;
    // The status is a set of bits, so several reasons can be joined. JackFailure |
    // JackVersionError (0x401) gives the protocol's words and "(stato 0x401)"; JackFailure alone
    // matches no entry and gives just "stato 0x1".
    for (const Word& w : kWords)
        if (static_cast<unsigned>(status) & w.bit) said += (said.empty() ? "" : ", ") + std::string(w.says);
    char bits[32];
    std::snprintf(bits, sizeof bits, "stato 0x%x", static_cast<unsigned>(status));
    return said.empty() ? std::string(bits) : said + " (" + bits + ")";
}

// Takes the upper end of JACK's range, the longest path. Without a physical playback port the
// latency counts as 0.
std::uint32_t playbackLatencyOf(jack_port_t* port) {
    if (!port) return 0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, JackPlaybackLatency, &range);
    return range.max;
}

}  // namespace

// JACK takes plain C function pointers, so these are static and get the stream back from `arg`,
// the pointer open() registered. No exception may cross into the C library: noexcept ends the
// program instead.
struct JackCallbacks {
    static int process(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<JackStream*>(arg);
        // False because JACK reports underruns through xrun(); counting here too would count them
        // twice.
        self->countCallback(frames, false);
        // JACK may hand out other buffers in the next period, so the pointers are fetched in each
        // call and not kept.
        auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], frames));
        float* mixed = self->interleaved_.data();
        // The mixer's cursors move per call; a period no longer than its block is one call.
        for (jack_nframes_t done = 0; done < frames;) {
            // interleaved_ has room for kMaxBlockFrames stereo frames, so a longer period goes in
            // pieces: with a block of 1024, a period of 2500 would take 1024, 1024 and 452.
            const jack_nframes_t n = std::min<jack_nframes_t>(frames - done, Mixer::kMaxBlockFrames);
            self->renderInterleaved(mixed, n);
            for (jack_nframes_t i = 0; i < n; ++i) {
                left[done + i] = mixed[2 * i];
                right[done + i] = mixed[2 * i + 1];
            }
            done += n;
        }
        return 0;
    }

    static int xrun(void* arg) noexcept {
        static_cast<JackStream*>(arg)->underruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // The period can change while the client runs (jack_bufsize, or PipeWire's quantum).
    static int bufferSize(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<JackStream*>(arg);
        self->periodFrames_.store(static_cast<int>(frames), std::memory_order_relaxed);
        const std::uint32_t latency = playbackLatencyOf(self->firstPlayback_);
        self->playbackLatencyFrames_.store(latency, std::memory_order_relaxed);
        // The sum covers the last frame of a period: 256 + 512 gives 768 frames. Before start()
        // there is no mixer to tell, and start() works the sum out from the two values stored
        // above.
        if (Mixer* mixer = self->rendering()) mixer->setInflightFrames(std::int64_t{frames} + latency);
        return 0;
    }

    static void shutdown(jack_status_t, const char*, void* arg) noexcept {
        static_cast<JackStream*>(arg)->shutDown_.store(true, std::memory_order_release);
    }
};

std::unique_ptr<JackStream> JackStream::open() {
    silenceAudioLibraries();
    const std::uint64_t mark = markLibraryLines();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    // No server to talk to is the one failure that says nothing of a server: JACK is not used.
    constexpr unsigned kNoServer = JackFailure | JackServerFailed;
    // JackNameNotUnique is masked out, as it does not explain the failure: JackFailure |
    // JackServerFailed (0x11) returns null with or without it, while a further bit such as
    // JackServerError (0x31) throws.
    if (!client && (static_cast<unsigned>(status) & ~static_cast<unsigned>(JackNameNotUnique)) == kNoServer) return nullptr;
    if (!client) throw SoundError(withLines("Il server JACK non accetta \"" + std::string(kClientName) + "\": " + refusalOf(status) + ".", mark));

    std::unique_ptr<JackStream> stream(new JackStream);
    // From here the stream owns the client, so a throw below closes it through the destructor,
    // which skips deactivation because activated_ is still false.
    stream->client_ = client;
    stream->kind_ = OutputKind::Jack;
    stream->onPipeWire_ = pipeWireJack();
    stream->sampleRate_ = static_cast<int>(jack_get_sample_rate(client));
    const char* name = jack_get_client_name(client);
    stream->deviceName_ = std::string(stream->onPipeWire_ ? "PipeWire JACK" : "JACK") + " \"" + (name ? name : kClientName) + "\"";

    for (int i = 0; i < 2; ++i) {
        stream->ports_[static_cast<std::size_t>(i)] =
            jack_port_register(client, kPortNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!stream->ports_[static_cast<std::size_t>(i)])
            throw SoundError(withLines("Il server JACK non ha dato a \"" + stream->deviceName_ + "\" la porta " + kPortNames[i] + ".", mark));
        // Read back because jack_connect() needs the full name, client included, and the server
        // may have changed the client's part.
        stream->portNames_[static_cast<std::size_t>(i)] = jack_port_name(stream->ports_[static_cast<std::size_t>(i)]);
    }
    // Callbacks have to be set before activation. The raw pointer stays good when the unique_ptr
    // is returned, since the stream itself does not move.
    if (jack_set_process_callback(client, &JackCallbacks::process, stream.get()) != 0 ||
        jack_set_xrun_callback(client, &JackCallbacks::xrun, stream.get()) != 0 ||
        jack_set_buffer_size_callback(client, &JackCallbacks::bufferSize, stream.get()) != 0)
        throw SoundError(withLines("Il server JACK non accetta le funzioni di \"" + stream->deviceName_ + "\".", mark));
    jack_on_info_shutdown(client, &JackCallbacks::shutdown, stream.get());

    // To JACK the sound card's playback side is an input port. The names are copied because the
    // array is freed; it is null when nothing matches, which leaves connectedTo_ empty.
    if (const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (const char** p = playback; *p && stream->connectedTo_.size() < 2; ++p) stream->connectedTo_.emplace_back(*p);
        jack_free(playback);
    }
    if (!stream->connectedTo_.empty()) stream->firstPlayback_ = jack_port_by_name(client, stream->connectedTo_.front().c_str());
    const auto period = jack_get_buffer_size(client);
    stream->periodFrames_.store(static_cast<int>(period), std::memory_order_relaxed);
    stream->playbackLatencyFrames_.store(playbackLatencyOf(stream->firstPlayback_), std::memory_order_relaxed);
    stream->askedLatency_ = static_cast<double>(period) / stream->sampleRate_;
    stream->deviceLowLatency_ = stream->askedLatency_;
    stream->streamLatency_ = static_cast<double>(stream->playbackLatencyFrames_.load()) / stream->sampleRate_;
    if (!jack_is_realtime(client))
        stream->realtimeNotice_ = "il server JACK gira senza priorità in tempo reale (va avviato con -R)";
    return stream;
}

JackStream::~JackStream() {
    // Deactivating first ends the process callbacks before anything they use goes away.
    if (activated_) jack_deactivate(client_);
    jack_client_close(client_);
}

void JackStream::start(std::shared_ptr<Mixer> mixer) {
    const std::uint64_t mark = markLibraryLines();
    // Rendering frames in the period now are heard after the server's playback latency; the
    // last frame of the period written is a period later than the one being heard.
    mixer->setInflightFrames(std::int64_t{periodFrames()} + playbackLatencyFrames_.load(std::memory_order_relaxed));
    // Attached before activation because the process callback can run before jack_activate()
    // returns; without a mixer it would play silence.
    attach(std::move(mixer));
    if (jack_activate(client_) != 0) {
        detach();
        throw SoundError(withLines("Il server JACK non ha avviato \"" + deviceName_ + "\".", mark));
    }
    activated_ = true;
    // Ports connect only once the client is active. A single physical port takes both sides.
    std::vector<std::string> connected;
    for (std::size_t i = 0; i < 2 && !connectedTo_.empty(); ++i) {
        // With one physical port, i = 1 is capped to index 0, so left and right both go there;
        // `connected` then names it once.
        const std::string& target = connectedTo_[std::min(i, connectedTo_.size() - 1)];
        if (jack_connect(client_, portNames_[i].c_str(), target.c_str()) == 0 &&
            std::find(connected.begin(), connected.end(), target) == connected.end())
            connected.push_back(target);
    }
    connectedTo_ = connected;
    describe();
}

// False until start() has activated the client, and for good once the server has shut it down.
bool JackStream::active() const { return activated_ && !shutDown_.load(std::memory_order_acquire); }

void JackStream::describe() {
    char figures[160];
    const int period = periodFrames();
    std::snprintf(figures, sizeof figures, ", %d Hz, periodo %d frame (%.1f ms), latenza %.1f ms", sampleRate_, period,
                  1000.0 * period / sampleRate_, 1000.0 * streamLatency_);
    std::string to;
    for (const auto& port : connectedTo_) to += (to.empty() ? "" : ", ") + port;
    description_ = deviceName_ + (to.empty() ? " (non collegato: il server non ha porte fisiche di riproduzione)" : " -> " + to) + figures;
    // PipeWire may grant another period than the one asked for, so both are shown.
    if (onPipeWire_) {
        const char* asked = std::getenv("PIPEWIRE_LATENCY");
        description_ += std::string(", quanto chiesto ") + (asked ? asked : kPipeWireLatency) + ", concesso " + std::to_string(period);
    }
}

}  // namespace turnova::sound
