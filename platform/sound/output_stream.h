#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/mixer.h"

namespace turnova::sound {

// The PortAudio output stream on the default output device: float stereo at the device's
// default rate, asking for the device's low output latency but no less than kLatencyFloor.
// Its callback runs the mixer.
class OutputStream {
public:
    static constexpr double kLatencyFloor = 0.020;  // seconds
    // Seconds: what the stream asks of a device whose low-latency figure is `deviceLowLatency`.
    static double askedLatency(double deviceLowLatency) { return std::max(deviceLowLatency, kLatencyFloor); }

    // Event thread only. Initialises PortAudio and opens the stream, not yet started, at
    // `sampleRate` samples per second, or at the device's default rate when 0. Throws SoundError
    // naming the device and the reason.
    explicit OutputStream(int sampleRate = 0);
    // Event thread only. Stops and closes the stream; the mixer is no longer called after.
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Event thread only. Starts calling `mixer` from the audio thread. Throws SoundError.
    void start(std::shared_ptr<Mixer> mixer);

    // Event thread only. False once the stream has stopped by itself: PortAudio ends its
    // callbacks when the device or the sound server fails.
    bool active() const;

    int sampleRate() const { return sampleRate_; }                 // samples per second
    const std::string& deviceName() const { return deviceName_; }
    double deviceLowLatency() const { return deviceLowLatency_; }  // seconds, as the device reports
    double streamLatency() const { return streamLatency_; }        // seconds, as the open stream reports
    // Any thread; wait-free. Callbacks that found the output had run dry.
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Any thread; wait-free. Callbacks run so far.
    std::uint64_t callbacks() const { return callbacks_.load(std::memory_order_relaxed); }

    // Audio thread only (PortAudio's callback); wait-free.
    void renderCallback(float* out, unsigned long frames, bool underflow);

private:

    void* stream_ = nullptr;  // PaStream
    bool started_ = false;
    int sampleRate_ = 0;
    std::string deviceName_;
    double deviceLowLatency_ = 0.0;
    double streamLatency_ = 0.0;
    std::shared_ptr<Mixer> mixer_;
    std::atomic<Mixer*> rendering_{nullptr};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> callbacks_{0};
};

}  // namespace turnova::sound
