/*
 * Captures a sink's monitor through a PipeWire stream and keeps the left channel with a timestamp
 * for each cycle. The constructor builds loop, context, core and stream in that order, and the
 * destructor takes them apart in reverse after stopping the loop. PipeWire calls onProcess() on
 * its own thread, which fills buffers sized beforehand and then raises atomic counters. The test's
 * thread reads those counters to wait for frames and to turn a frame's index into a time.
 */
#include "tests/support/pipewire_recorder.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);
// Cycles kept: far more than `seconds` holds at the smallest quantum the bench asks for (64).
constexpr std::size_t kFramesPerCycleAtLeast = 32;
// How often waitForFrames() looks: a cycle of the graph is a few milliseconds.
constexpr std::chrono::milliseconds kLookEvery{10};

}  // namespace

// PipeWire keeps pointers to both members instead of copying them, so they must outlive the
// stream. The destructor's body destroys the stream before hook_ is freed.
struct PipeWireRecorder::Hook {
    spa_hook stream{};
    pw_stream_events events{};
};

PipeWireRecorder::PipeWireRecorder(const std::string& sinkName, int rate, double seconds, std::string& why)
    : rate_(rate), hook_(std::make_unique<Hook>()) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    left_.assign(frames, 0.0f);
    // For 10 s at 48000 this makes 480,000 / 32 + 1 = 15,001 entries.
    cycles_.resize(frames / kFramesPerCycleAtLeast + 1);
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("turnova-recorder", nullptr);
    context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
    // Each failure returns with the members made so far set and the rest null, which is what the
    // destructor's checks rely on.
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
        why = "cannot start a PipeWire loop";
        return;
    }
    // The loop's thread is running from here on, so calls on its objects need the lock, and each
    // way out must release it.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        pw_thread_loop_unlock(loop_);
        why = "no PipeWire daemon answers (PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE)";
        return;
    }
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, "turnova-recorder",
                                             PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
                                             sinkName.c_str(), nullptr);
    hook_->events.version = PW_VERSION_STREAM_EVENTS;
    hook_->events.process = &PipeWireRecorder::onProcess;
    // The stream takes ownership of props, so they are not freed here, even on failure.
    pw_stream* stream = pw_stream_new(core_, "turnova-recorder", props);
    if (!stream) {
        pw_thread_loop_unlock(loop_);
        why = "PipeWire refused the recording stream";
        return;
    }
    // Added before connecting, so that no event is missed.
    pw_stream_add_listener(stream, &hook_->stream, &hook_->events, this);
    std::uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.channels = kChannels;
    format.rate = static_cast<std::uint32_t>(rate);
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    // The built format lies inside pod, which must therefore live until pw_stream_connect()
    // returns.
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // AUTOCONNECT has the session manager link the stream to its target, MAP_BUFFERS makes the
    // samples readable through a plain pointer, and RT_PROCESS runs onProcess() on the real-time
    // data thread, where it must not block.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (const int rc = pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); rc < 0) {
        pw_stream_destroy(stream);
        pw_thread_loop_unlock(loop_);
        why = std::string("PipeWire refused to connect the recording stream: ") + spa_strerror(rc);
        return;
    }
    // Set while the lock is still held, so it is in place before the loop's thread can go on with
    // the stream's setup and onProcess() needs it.
    stream_ = stream;
    pw_thread_loop_unlock(loop_);
}

PipeWireRecorder::~PipeWireRecorder() {
    // Stopping joins the loop's thread, so it must be done without the lock held; the calls after
    // it then need no lock.
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PipeWireRecorder::onProcess(void* data) noexcept {
    auto* self = static_cast<PipeWireRecorder*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    pw_time time{};
    pw_stream_get_time_n(self->stream_, &time, sizeof time);
    const spa_data& plane = buffer->buffer->datas[0];
    const auto* in = static_cast<const float*>(plane.data);
    // Size is in bytes and a stereo float frame takes 8, so 8192 bytes are 1024 frames.
    const std::uint32_t frames = plane.chunk ? plane.chunk->size / kFrameBytes : 0;
    // Stored before the checks below, so the quantum stays current even when frames are no longer
    // kept.
    self->quantum_.store(static_cast<int>(frames), std::memory_order_relaxed);
    const std::size_t kept = self->kept_.load(std::memory_order_relaxed);
    const std::size_t cycle = self->cycleCount_.load(std::memory_order_relaxed);
    if (in && frames > 0 && self->keeping_.load(std::memory_order_acquire) && kept + frames <= self->left_.size() &&
        cycle < self->cycles_.size()) {
        // The chunk's offset is in bytes, hence the division before it is added to a float
        // pointer.
        const float* first = in + plane.chunk->offset / sizeof(float);
        // Samples are interleaved, so the left channel is at 0, 2, 4 and so on; the right one is
        // skipped.
        for (std::uint32_t i = 0; i < frames; ++i) self->left_[kept + i] = first[kChannels * i];
        // PipeWire gives nanoseconds; cycles are kept in microseconds.
        self->cycles_[cycle] = {kept, static_cast<std::uint64_t>(time.now / 1000)};
        self->cycleCount_.store(cycle + 1, std::memory_order_release);
        self->kept_.store(kept + frames, std::memory_order_release);
    }
    // Every dequeued buffer goes back, kept or not, or the stream would run out of them.
    pw_stream_queue_buffer(self->stream_, buffer);
}

bool PipeWireRecorder::waitForFrames(int milliseconds) const {
    return waitUntil([this] { return frames() > 0; }, std::chrono::milliseconds(milliseconds), kLookEvery);
}

// Finds the last cycle that starts at or before the frame. With cycles of 1024 at 48000, frame
// 1500 is 476 frames into the second, about 9917 microseconds after its start. Before any cycle is
// kept the result is 0.
double PipeWireRecorder::timeOfFrame(std::size_t i) const {
    const std::size_t count = cycleCount_.load(std::memory_order_acquire);
    if (count == 0) return 0;
    std::size_t lo = 0, hi = count;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (cycles_[mid].firstFrame <= i) lo = mid;
        else hi = mid;
    }
    return static_cast<double>(cycles_[lo].usecs) + static_cast<double>(i - cycles_[lo].firstFrame) * 1e6 / rate_;
}

std::uint64_t PipeWireRecorder::now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

}  // namespace turnova::test
