#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/output_stream.h"

typedef struct _snd_pcm snd_pcm_t;

namespace turnova::sound {

// ALSA's default device through alsa-lib, float stereo, fed by a thread of the program's own at
// real-time priority where the system grants it. A desktop server's plug-in (pulse, pipewire) is
// given kServerLatencyFloor of buffer; a hardware device periods of kDevicePeriodSeconds, three
// to the buffer. Event thread only unless a member says otherwise.
class AlsaStream final : public OutputStream {
public:
    // A hardware device's period: 128 frames at 48 kHz, as JACK and PipeWire are asked for, and
    // never below what the device allows. Seconds.
    static constexpr double kDevicePeriodSeconds = 0.0027;
    static constexpr unsigned kDevicePeriods = 3;
    // Periods in a server plug-in's buffer of kServerLatencyFloor.
    static constexpr unsigned kServerPeriods = 3;

    // Opens ALSA's default device at `sampleRate` samples per second, or when 0 at the rate of
    // the sound server or of the device. Throws SoundError naming the device and the reason, with
    // ALSA's own words for it.
    explicit AlsaStream(int sampleRate);
    // Stops the thread and drops what is queued.
    ~AlsaStream() override;

    void start(std::shared_ptr<Mixer> mixer) override;
    bool active() const override { return started_ && !failed_.load(std::memory_order_acquire); }
    // Stops feeding the device and lets it play what it holds, for at most `within`.
    void drain(std::chrono::milliseconds within) override;

private:
    // The audio thread: waits for room, renders a period, writes it; recovers from underruns.
    void run() noexcept;
    void stopThread();

    snd_pcm_t* pcm_ = nullptr;
    unsigned long periodFrames_ = 0;  // frames
    unsigned long bufferFrames_ = 0;  // frames
    std::string through_;             // what plays the device, for the description
    bool realtimeAsked_ = false;
    bool started_ = false;
    int wakeFd_ = -1;                 // an eventfd that wakes the thread to stop
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::vector<float> block_;        // one period, interleaved; the audio thread's own
    std::thread thread_;
};

}  // namespace turnova::sound
