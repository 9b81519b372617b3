#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/alsa_pcm.h"
#include "platform/common/file_descriptor.h"
#include "platform/sound/output/output_stream.h"

namespace turnova::sound {

// ALSA's default device through alsa-lib, float stereo, fed by a thread of the program's own at
// real-time priority where the system grants it. A desktop server's plug-in (pulse, pipewire) is
// given kServerLatencyFloor of buffer; a hardware device periods of kDevicePeriodSeconds, three
// to the buffer, made twice as long once if it keeps running dry: alsa-lib and its plug-ins may
// allocate and block while they set a device up, so a thread of the stream's own does that while
// the audio thread waits. Event thread only unless a member says otherwise.
class AlsaStream final : public OutputStream {
public:
    // A hardware device's period: 128 frames at 48 kHz, as JACK and PipeWire are asked for, and
    // never below what the device allows. Seconds.
    static constexpr double kDevicePeriodSeconds = 0.0027;
    static constexpr unsigned kDevicePeriods = 3;
    // Periods in a server plug-in's buffer of kServerLatencyFloor.
    static constexpr unsigned kServerPeriods = 3;
    // Underruns on a hardware device after which its periods are made kEnlargedPeriodFactor times
    // longer, once: one underrun may be a passing hiccup (a file of gigabytes loading), but a
    // device that cannot keep 2.7 ms (the VM's snd-aloop ran dry 83 times in 2 minutes) goes on.
    static constexpr std::uint64_t kUnderrunsBeforeEnlarging = 3;
    static constexpr unsigned kEnlargedPeriodFactor = 2;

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
    // Audio thread only: recovers from `error`, counting an underrun, and once enough have come
    // on a hardware device has the periods made longer. False when the device cannot go on, or a
    // stop came while it waited.
    bool recover(int error) noexcept;
    // Audio thread only, once, right after an underrun the listener has already heard: asks the
    // control thread to make the periods longer and waits, asleep, until it has or a stop comes.
    // False when neither the longer periods nor the old ones could be set up, or on a stop.
    bool askForLongerPeriods() noexcept;
    // Audio thread only: a suspended device (the machine slept) resumed, or prepared again where
    // it cannot resume; the wait for the system to give it back ends at a stop. False when it
    // cannot go on, or on a stop.
    bool resumeSuspended() noexcept;
    // Audio thread only, after `quietFrames` frames of silence were written: rests if nothing that
    // sounded is still on its way and the mixer agrees, until it is woken or a stop comes, then
    // prepares the device again and counts the silence from 0. False when the device cannot go
    // on, or on a stop.
    bool restWhenQuiet(Mixer& mixer, unsigned long& quietFrames) noexcept;
    // The control thread, on hardware devices: sleeps until the audio thread asks, then sets the
    // device up with longer periods; ends at a stop.
    void control() noexcept;
    // Control thread only, while the audio thread waits: sets the device up again with periods
    // kEnlargedPeriodFactor times longer, or where it refuses them with the periods it had.
    // False when it can be set up with neither.
    bool enlargePeriods() noexcept;
    // Any thread: the hardware set-up with `period` frames a period and `periods` to the buffer;
    // the period and buffer granted are written back. Returns ALSA's error, or 0.
    int configure(snd_pcm_hw_params_t* hw, unsigned long& period, unsigned long& buffer, unsigned periods) noexcept;
    void stopThread();

    platform::AlsaPcm pcm_;
    unsigned rate_ = 0;                   // samples per second, as the device granted it
    std::atomic<unsigned long> period_{0};  // frames; the control thread changes it once when enlarging
    std::atomic<unsigned long> buffer_{0};  // frames
    static_assert(std::atomic<unsigned long>::is_always_lock_free);
    unsigned periods_ = 0;                // periods to the buffer
    std::string through_;                 // what plays the device, for the description
    bool realtimeAsked_ = false;
    bool started_ = false;
    bool enlarged_ = false;               // the audio thread's own
    platform::FileDescriptor wakeFd_;     // an eventfd that wakes both threads to stop; never read
    platform::FileDescriptor askFd_;      // an eventfd: the audio thread asks for longer periods
    platform::FileDescriptor answerFd_;   // an eventfd: the control thread has set them up
    // Where the asking for longer periods stands; stored before its eventfd is written and read after
    // it was, so that the device passes from one thread to the other with it.
    enum class Periods : int { Unasked, Asked, Longer, Refused };
    std::atomic<Periods> periodsAsked_{Periods::Unasked};
    static_assert(std::atomic<Periods>::is_always_lock_free);
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::vector<float> block_;            // the longest period, interleaved; the audio thread's own
    std::vector<pid_t> threadsBeforeOpen_;  // to tell the threads a server's plug-in starts
    std::thread thread_;
    std::thread control_;                 // hardware devices only
};

}  // namespace turnova::sound
