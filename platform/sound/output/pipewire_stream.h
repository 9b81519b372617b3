#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/output/output_stream.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_source;

namespace turnova::sound {

// The output as a PipeWire stream of its own: a node named "turnova", Audio/Output, float stereo
// at the graph's rate, linked by the session manager to the default sink. It asks for a small
// quantum, so that motion reaches the sink within a few milliseconds, where ALSA through
// pipewire-alsa runs at the plug-in's own large period. Event thread only unless a member says
// otherwise; the process callback runs on PipeWire's data thread. An underrun is a call that finds
// the graph's clock more than kMissedCycleShare cycles on from the call before: the cycles between
// found the stream late (a stalled program), and the sink played silence for them.
class PipeWireStream final : public OutputStream {
public:
    static constexpr const char* kNodeName = "turnova";
    // The quantum asked for, in frames of the graph's rate: 128 frames at 48 kHz (2.7 ms), the
    // period the scratch goal of 5 ms from mouse to sound is set at, as for JACK. PIPEWIRE_LATENCY,
    // where the user sets it, is asked for instead.
    static constexpr int kAskedQuantumFrames = 128;
    // The clock's move between two calls past which cycles were missed, in cycles: one cycle is
    // the steady pace, and a quantum that changes between two calls moves it by the larger of
    // the two; half a cycle more leaves room for the clock's own jitter.
    static constexpr double kMissedCycleShare = 1.5;

    // Null when no PipeWire daemon answers (none is started). Throws SoundError when one answers
    // but the stream cannot be made or is not given a format in time.
    static std::unique_ptr<PipeWireStream> open();
    ~PipeWireStream() override;

    void start(std::shared_ptr<Mixer> mixer) override;
    // False once the daemon has gone, or the stream has failed or been unlinked for good.
    bool active() const override;
    // Waits for the graph to take what the stream has queued and pass it on: a few quanta;
    // nothing when the stream rests.
    void drain(std::chrono::milliseconds within) override;

private:
    PipeWireStream() = default;
    friend struct PipeWireCallbacks;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    struct Listeners;
    std::unique_ptr<Listeners> listeners_;
    int graphRate_ = 0;         // samples per second, from the daemon's settings; loop thread, under its lock
    bool formatKnown_ = false;  // the same
    std::string failure_;       // the same: the daemon's or the stream's own words
    std::atomic<bool> failed_{false};
    // Set by the loop thread when the stream starts streaming again: the data thread's next call
    // starts the comparison of the clock afresh.
    std::atomic<bool> newTimeline_{true};
    std::atomic<std::uint32_t> formatRate_{0};  // samples per second of the stream's format, for the data thread
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);
    bool timed_ = false;             // the data thread's own: lastTicks_ holds a call's clock
    std::uint64_t lastTicks_ = 0;    // the graph clock's ticks at the last call
    std::uint64_t lastCycleTicks_ = 0;  // the last call's cycle, in the clock's ticks
    std::uint64_t quietFrames_ = 0;     // the data thread's own: frames of silence rendered in a row
    // Set by the data thread when it has asked for a rest, cleared by the loop thread once the
    // stream is woken.
    std::atomic<bool> restAsked_{false};
    spa_source* restSource_ = nullptr;  // loop thread: the data thread's ask, made the stream inactive
    spa_source* wakeSource_ = nullptr;  // loop thread: the mixer's wake, watched while the stream rests
};

}  // namespace turnova::sound
