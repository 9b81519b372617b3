#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/mixing/mixer.h"

namespace turnova::sound {

// What plays the stream, which decides how much latency it asks for.
enum class OutputKind {
    Jack,         // a JACK server (jackd, or PipeWire's JACK library): its period, as it is
    PipeWire,     // a PipeWire daemon, through a stream of the program's own: a small quantum
    SoundServer,  // ALSA's default device played by a desktop sound server: no less than kServerLatencyFloor
    Device,       // ALSA's default device on hardware: the device's own low-latency figure
};

// The output the mixer plays into. Its callback runs the mixer. Event thread only unless a
// member says otherwise.
class OutputStream {
public:
    // Seconds: the least buffer asked of a desktop sound server, the least at which a ten-minute
    // set with every effect on ran without an underrun (docs/measurements.md).
    static constexpr double kServerLatencyFloor = 0.012;
    // Seconds of silence after which an ALSA or PipeWire stream rests (see resting()), once what
    // sounded before has been heard: a stop and a play in one gesture never pass through a rest,
    // and there is at most one rest a second.
    static constexpr double kQuietBeforeRestSeconds = 1.0;
    // Seconds: what a stream of `kind` asks of a device whose low-latency figure is `deviceLowLatency`.
    static double askedLatency(double deviceLowLatency, OutputKind kind = OutputKind::SoundServer) {
        return kind == OutputKind::SoundServer ? std::max(deviceLowLatency, kServerLatencyFloor) : deviceLowLatency;
    }

    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Starts calling `mixer` from the audio thread. Throws SoundError naming the output and the reason.
    virtual void start(std::shared_ptr<Mixer> mixer) = 0;
    // False once the stream has stopped by itself: the device, the sound server or the JACK
    // server ended it.
    virtual bool active() const = 0;
    // After the end's fade: lets the listener hear what the output still holds, for at most
    // `within`, so that a hung server cannot hold the exit. By default, waits for the stream's
    // latency; an output that knows when its queue has played waits for that.
    virtual void drain(std::chrono::milliseconds within);

    OutputKind kind() const { return kind_; }
    int sampleRate() const { return sampleRate_; }                 // samples per second
    const std::string& deviceName() const { return deviceName_; }
    double deviceLowLatency() const { return deviceLowLatency_; }  // seconds, as the device reports
    double streamLatency() const { return streamLatency_; }        // seconds, from the mixer to the listener
    double askedLatency() const { return askedLatency_; }          // seconds; the period for JACK
    // One line for stderr: the output, its rate, its latency, its period where there is one.
    const std::string& description() const { return description_; }
    // Empty, or why the audio thread runs without real-time scheduling, for stderr.
    const std::string& realtimeNotice() const { return realtimeNotice_; }
    // Empty, or why the outputs openOutputStream() tried before this one were not used.
    const std::string& passedOver() const { return passedOver_; }
    void setPassedOver(std::string why) { passedOver_ = std::move(why); }

    // Any thread; wait-free. Output frames per callback: JACK's period, PipeWire's quantum,
    // ALSA's period (0 before the first).
    int periodFrames() const { return periodFrames_.load(std::memory_order_relaxed); }
    // Frames a period as the stream was opened with them, where the program chose them (ALSA);
    // 0 where a server decides.
    int openedPeriodFrames() const { return openedPeriodFrames_; }
    // Any thread; wait-free. Callbacks that found the output had run dry (JACK: the server's xruns).
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Any thread; wait-free. Callbacks run so far.
    std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_relaxed); }
    // Any thread; wait-free. True while the stream rests on purpose, asking for nothing because
    // the mixer has nothing to sound, until a play, a move or a recording wakes it.
    bool resting() const { return resting_.load(std::memory_order_relaxed); }

protected:
    OutputStream() = default;

    // Audio thread only; wait-free. Counts a callback of `frames` frames.
    void countCallback(unsigned long frames, bool underflow) noexcept;
    // Audio thread only; wait-free. Overwrites `frames` frames of interleaved stereo with the
    // mixer's output, or with silence before start().
    void renderInterleaved(float* out, unsigned long frames) noexcept;
    // Event thread only, from start(): renders into `mixer` from now on.
    void attach(std::shared_ptr<Mixer> mixer);
    void detach() { rendering_.store(nullptr, std::memory_order_release); }
    // Any thread; wait-free. The mixer rendered into, null before start().
    Mixer* rendering() const noexcept { return rendering_.load(std::memory_order_acquire); }

    OutputKind kind_ = OutputKind::Device;
    int sampleRate_ = 0;
    std::string deviceName_;
    double deviceLowLatency_ = 0.0;
    double streamLatency_ = 0.0;
    double askedLatency_ = 0.0;
    int openedPeriodFrames_ = 0;
    std::string description_;
    std::string realtimeNotice_;
    std::string passedOver_;
    std::atomic<int> periodFrames_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<bool> resting_{false};

private:
    std::shared_ptr<Mixer> mixer_;
    std::atomic<Mixer*> rendering_{nullptr};
    static_assert(std::atomic<Mixer*>::is_always_lock_free && std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free);
};

// Main thread, before any other thread exists (setenv is not safe beside threads that read the
// environment): what the output libraries take from the environment. PipeWire's JACK library
// is asked for JackStream::kPipeWireLatency, unless the user set PIPEWIRE_LATENCY already; the
// variable is then set for the whole process, PipeWire's own library included.
void setOutputEnvironment();
// Any thread, after setOutputEnvironment(): PIPEWIRE_LATENCY as the user had set it before,
// empty when they had not (or when setOutputEnvironment() was never called).
const std::string& userPipeWireLatency();

// Event thread only. The output stream, not yet started: a JACK client when a JACK server runs
// (never starting one), at the server's rate, which a client cannot change; otherwise a PipeWire
// stream when a PipeWire daemon runs, at its graph's rate; otherwise ALSA's
// default device through alsa-lib, at `sampleRate` samples per second, or when 0 at the rate the
// sound server or the device runs at. The stream's sampleRate() says which it is. Throws
// SoundError naming the output and the reason, with the libraries' own words for it.
std::unique_ptr<OutputStream> openOutputStream(int sampleRate = 0);

}  // namespace turnova::sound
