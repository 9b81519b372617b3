#include "platform/sound/output/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/interfaces/sound_device.h"

namespace turnova::sound {

namespace {

// A daemon on this machine answers and negotiates in a few milliseconds; one that hangs must not
// hold up the start for longer than a user would notice. Seconds, as PipeWire's wait counts them.
constexpr int kAnswerWithinSeconds = 2;
// The rate a graph runs at unless its settings say otherwise (PipeWire's own default).
constexpr int kDefaultGraphRate = 48000;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);
// Quanta between a buffer's queueing and its sound leaving the sink: the one queued, the one the
// graph is in, and one for the sink's own buffering.
constexpr int kQuantaToTheListener = 3;
// How often the drain looks at the cycles run: well inside a quantum of 128 frames (2.7 ms).
constexpr std::chrono::microseconds kDrainPollEvery{500};

}  // namespace

struct PipeWireStream::Listeners {
    spa_hook core{};
    spa_hook stream{};
};

struct PipeWireCallbacks {
    // Loop thread.
    static void coreInfo(void* data, const pw_core_info* info) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (!info->props) return;
        if (const char* rate = spa_dict_lookup(info->props, "default.clock.rate")) self->graphRate_ = std::atoi(rate);
    }
    static void coreDone(void* data, uint32_t id, int) {
        if (id == PW_ID_CORE) pw_thread_loop_signal(static_cast<PipeWireStream*>(data)->loop_, false);
    }
    // Loop thread. An error on the core itself (the daemon gone: EPIPE) ends the stream.
    static void coreError(void* data, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != PW_ID_CORE) return;
        self->failure_ = std::string(message ? message : "") + " (" + spa_strerror(res) + ")";
        self->failed_.store(true, std::memory_order_release);
        pw_thread_loop_signal(self->loop_, false);
    }

    // Loop thread.
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            self->failure_ = error ? error : "errore del flusso";
            self->failed_.store(true, std::memory_order_release);
        } else if (state == PW_STREAM_STATE_UNCONNECTED && self->formatKnown_) {
            self->failure_ = "il flusso è stato scollegato";
            self->failed_.store(true, std::memory_order_release);
        } else if (state == PW_STREAM_STATE_STREAMING) {
            // After a pause the clock has moved on with no cycle missed.
            self->newTimeline_.store(true, std::memory_order_release);
        }
        pw_thread_loop_signal(self->loop_, false);
    }
    static void paramChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) >= 0 && info.rate > 0) {
            self->graphRate_ = static_cast<int>(info.rate);
            self->formatRate_.store(info.rate, std::memory_order_relaxed);
        }
        self->formatKnown_ = true;
        pw_thread_loop_signal(self->loop_, false);
    }

    // PipeWire's data thread; wait-free. Whether the graph's clock moved on by more than
    // kMissedCycleShare cycles since the last call, for a call asked for `frames` frames (0: not
    // said, and nothing is judged). pw_time.ticks counts the driver's time, which a stalled
    // follower does not hold up, and PipeWire keeps it steady when the driver changes.
    static bool missedCycles(PipeWireStream& self, std::uint64_t frames) noexcept {
        if (self.newTimeline_.exchange(false, std::memory_order_acquire)) self.timed_ = false;
        pw_time time{};
        const std::uint64_t rate = self.formatRate_.load(std::memory_order_relaxed);
        if (frames == 0 || rate == 0 || pw_stream_get_time_n(self.stream_, &time, sizeof time) != 0 ||
            time.rate.num == 0 || time.rate.denom == 0) {
            self.timed_ = false;
            return false;
        }
        // The clock counts rate.num / rate.denom seconds a tick; the frames are at the stream's rate.
        const std::uint64_t cycle = frames * time.rate.denom / (std::uint64_t{time.rate.num} * rate);
        const bool missed = self.timed_ && time.ticks > self.lastTicks_ &&
                            static_cast<double>(time.ticks - self.lastTicks_) >
                                PipeWireStream::kMissedCycleShare * static_cast<double>(std::max(cycle, self.lastCycleTicks_));
        self.timed_ = true;
        self.lastTicks_ = time.ticks;
        self.lastCycleTicks_ = cycle;
        return missed;
    }

    // PipeWire's data thread, at real-time priority; wait-free apart from the mixer's own render.
    static void process(void* data) noexcept {
        auto* self = static_cast<PipeWireStream*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (!buffer) return;
        spa_data& plane = buffer->buffer->datas[0];
        auto* out = static_cast<float*>(plane.data);
        if (!out) {
            pw_stream_queue_buffer(self->stream_, buffer);
            return;
        }
        std::uint32_t frames = plane.maxsize / kFrameBytes;
        if (buffer->requested > 0) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(buffer->requested));
        self->countCallback(frames, missedCycles(*self, buffer->requested));
        // The mixer's cursors move per call; a quantum no longer than its block is one call.
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min<std::uint32_t>(frames - done, Mixer::kMaxBlockFrames);
            self->renderInterleaved(out + kChannels * done, n);
            done += n;
        }
        plane.chunk->offset = 0;
        plane.chunk->stride = static_cast<std::int32_t>(kFrameBytes);
        plane.chunk->size = frames * kFrameBytes;
        pw_stream_queue_buffer(self->stream_, buffer);
        askForRestWhenQuiet(*self, frames);
    }

    // PipeWire's data thread; wait-free but for one write(2). After kQuietBeforeRestSeconds of
    // silence, and where the mixer agrees, has the loop thread make the stream inactive: the
    // graph's cycles are the program's only cost while nothing sounds.
    static void askForRestWhenQuiet(PipeWireStream& self, std::uint32_t frames) noexcept {
        Mixer* mixer = self.rendering();
        self.quietFrames_ = mixer && mixer->quiet() ? self.quietFrames_ + frames : 0;
        const std::uint32_t rate = self.formatRate_.load(std::memory_order_relaxed);
        if (rate == 0 || self.quietFrames_ < static_cast<std::uint64_t>(OutputStream::kQuietBeforeRestSeconds * rate) ||
            self.restAsked_.load(std::memory_order_acquire) || !mixer->beginRest())
            return;
        self.quietFrames_ = 0;
        self.restAsked_.store(true, std::memory_order_release);
        self.resting_.store(true, std::memory_order_relaxed);
        pw_loop_signal_event(pw_thread_loop_get_loop(self.loop_), self.restSource_);
    }
    // Loop thread. The data thread asked for a rest: the stream goes inactive, and the mixer's
    // wake is watched; one that came meanwhile is seen at once.
    static void rest(void* data, std::uint64_t) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (!self->restAsked_.load(std::memory_order_acquire)) return;
        pw_stream_set_active(self->stream_, false);
        pw_loop_update_io(pw_thread_loop_get_loop(self->loop_), self->wakeSource_, SPA_IO_IN);
    }
    // Loop thread. Something may sound: the stream is active again.
    static void wake(void* data, int, std::uint32_t) {
        auto* self = static_cast<PipeWireStream*>(data);
        pw_loop_update_io(pw_thread_loop_get_loop(self->loop_), self->wakeSource_, 0);
        if (Mixer* mixer = self->rendering()) mixer->endRest();
        pw_stream_set_active(self->stream_, true);
        self->restAsked_.store(false, std::memory_order_release);
        self->resting_.store(false, std::memory_order_relaxed);
    }

    static constexpr pw_core_events kCore = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.info = coreInfo;
        events.done = coreDone;
        events.error = coreError;
        return events;
    }();
    static constexpr pw_stream_events kStream = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = stateChanged;
        events.param_changed = paramChanged;
        events.process = process;
        return events;
    }();
};

std::unique_ptr<PipeWireStream> PipeWireStream::open() {
    pw_init(nullptr, nullptr);
    // libpipewire writes its warnings to stderr by itself (a missing client.conf, where pipewire-bin
    // is not installed, costs two lines at every start); what fails is said in the program's own
    // message instead. PIPEWIRE_DEBUG, where the user sets it, still has its say.
    if (!std::getenv("PIPEWIRE_DEBUG")) pw_log_set_level(SPA_LOG_LEVEL_NONE);
    auto self = std::unique_ptr<PipeWireStream>(new PipeWireStream);
    self->kind_ = OutputKind::PipeWire;
    self->listeners_ = std::make_unique<Listeners>();
    self->loop_ = pw_thread_loop_new("turnova-pipewire", nullptr);
    if (!self->loop_) throw SoundError("PipeWire non si è avviato: memoria insufficiente.");
    self->context_ = pw_context_new(pw_thread_loop_get_loop(self->loop_), nullptr, 0);
    if (!self->context_ || pw_thread_loop_start(self->loop_) < 0)
        throw SoundError("PipeWire non si è avviato: non è stato possibile creare il suo contesto.");

    pw_thread_loop_lock(self->loop_);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{self->loop_};
    self->core_ = pw_context_connect(self->context_, nullptr, 0);
    if (!self->core_) return nullptr;  // no daemon answers
    pw_core_add_listener(self->core_, &self->listeners_->core, &PipeWireCallbacks::kCore, self.get());
    // The daemon's settings (its graph's rate) come with the core's info, before the sync's answer.
    const int sync = pw_core_sync(self->core_, PW_ID_CORE, 0);
    (void)sync;
    if (pw_thread_loop_timed_wait(self->loop_, kAnswerWithinSeconds) != 0 || self->failed_.load())
        throw SoundError("Il server PipeWire non risponde" +
                         (self->failure_.empty() ? std::string() : ": " + self->failure_) + ".");
    if (self->graphRate_ <= 0) self->graphRate_ = kDefaultGraphRate;

    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, kNodeName,
                                             PW_KEY_APP_NAME, "Turnova", nullptr);
    self->askedLatency_ = kAskedQuantumFrames / static_cast<double>(self->graphRate_);
    // Not the variable itself: setOutputEnvironment() set it for PipeWire's JACK library, at
    // 48 kHz, where this stream asks for its quantum at the graph's own rate.
    if (const std::string& latency = userPipeWireLatency(); !latency.empty()) {
        pw_properties_set(props, PW_KEY_NODE_LATENCY, latency.c_str());
        int frames = 0, rate = 0;
        if (std::sscanf(latency.c_str(), "%d/%d", &frames, &rate) == 2 && frames > 0 && rate > 0)
            self->askedLatency_ = frames / static_cast<double>(rate);
    } else {
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", kAskedQuantumFrames, self->graphRate_);
    }
    self->stream_ = pw_stream_new(self->core_, kNodeName, props);
    if (!self->stream_) throw SoundError("Il server PipeWire ha rifiutato il flusso \"turnova\".");
    pw_stream_add_listener(self->stream_, &self->listeners_->stream, &PipeWireCallbacks::kStream, self.get());

    std::uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.channels = kChannels;
    format.rate = static_cast<std::uint32_t>(self->graphRate_);
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (const int rc = pw_stream_connect(self->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1); rc < 0)
        throw SoundError(std::string("Il server PipeWire ha rifiutato il flusso \"turnova\" (") + spa_strerror(rc) + ").");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerWithinSeconds);
    while (!self->formatKnown_ && !self->failed_.load() && std::chrono::steady_clock::now() < until)
        pw_thread_loop_timed_wait(self->loop_, kAnswerWithinSeconds);
    if (!self->formatKnown_ || self->failed_.load())
        throw SoundError("Il server PipeWire non ha dato un formato al flusso \"turnova\"" +
                         (self->failure_.empty() ? std::string() : ": " + self->failure_) + ".");
    self->sampleRate_ = self->graphRate_;
    self->deviceName_ = "PipeWire";
    return self;
}

PipeWireStream::~PipeWireStream() {
    if (loop_) pw_thread_loop_stop(loop_);
    for (spa_source* source : {restSource_, wakeSource_})
        if (source) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), source);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PipeWireStream::start(std::shared_ptr<Mixer> mixer) {
    const auto askedFrames = static_cast<std::int64_t>(std::lround(askedLatency_ * sampleRate_));
    // Until the first cycles tell the quantum, the one asked for and one more in the sink.
    mixer->setInflightFrames(2 * askedFrames);
    {
        pw_thread_loop_lock(loop_);
        pw_loop* loop = pw_thread_loop_get_loop(loop_);
        restSource_ = pw_loop_add_event(loop, &PipeWireCallbacks::rest, this);
        wakeSource_ = pw_loop_add_io(loop, mixer->restFd(), 0, false, &PipeWireCallbacks::wake, this);
        pw_thread_loop_unlock(loop_);
        if (!restSource_ || !wakeSource_) throw SoundError("PipeWire non ha dato al flusso \"turnova\" le sue sorgenti di eventi.");
    }
    attach(std::move(mixer));
    streamLatency_ = askedLatency_;
    char figures[160];
    std::snprintf(figures, sizeof figures, ", %d Hz, quanto chiesto %lld frame (%.1f ms)", sampleRate_,
                  static_cast<long long>(askedFrames), 1000 * askedLatency_);
    description_ = std::string("PipeWire, nodo \"") + kNodeName + "\"" + figures;
}

// Counted in the graph's own cycles, not in time: a graph held up for a few milliseconds (a busy
// machine, a load just stopped) would otherwise close the stream before the fade left the sink,
// and the end was heard cut at full level that way. Each cycle that asks for this stream's next
// buffer has taken the one before it on through the graph.
void PipeWireStream::drain(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    if (resting()) return;
    const std::uint64_t from = callbacks();
    while (callbacks() < from + kQuantaToTheListener && std::chrono::steady_clock::now() < deadline && active())
        std::this_thread::sleep_for(kDrainPollEvery);
}

bool PipeWireStream::active() const { return !failed_.load(std::memory_order_acquire); }

}  // namespace turnova::sound
