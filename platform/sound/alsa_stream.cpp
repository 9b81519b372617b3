#include "platform/sound/alsa_stream.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/interfaces/sound_device.h"
#include "platform/sound/audio_thread.h"
#include "platform/sound/library_messages.h"
#include "platform/sound/sound_server_probe.h"

namespace turnova::sound {

namespace {

constexpr unsigned kChannels = 2;
// A sound server on this machine answers in a few milliseconds; one that hangs must not hold up
// the start for longer than a user would notice.
constexpr std::chrono::milliseconds kServerAnswerLimit{500};
// The rate asked of a device that says nothing of its own. Samples per second.
constexpr unsigned kFallbackRate = 48000;
// The longest the thread waits for room before it looks again, in milliseconds: a period, so that
// a wake-up that a plug-in's descriptor misses costs a period's lateness rather than a gap the
// listener hears, and a stop is seen within a period.
int waitSliceMs(unsigned long periodFrames, int rate) {
    return std::max(1, static_cast<int>(1000 * periodFrames / static_cast<unsigned long>(std::max(rate, 1))));
}
constexpr int kDevicePollLimit = 8;  // descriptors a PCM may want polled: the pulse plug-in uses one
// How often the drain looks at what is left to play: a tenth of the shortest buffer.
constexpr std::chrono::milliseconds kDrainPoll{1};

// The window is Italian; ALSA's own words follow in brackets.
std::string reason(int error, std::uint64_t mark) {
    std::string text;
    switch (-error) {
        case EBUSY: text = "il dispositivo è occupato da un altro programma"; break;
        case ENOENT:
        case ENODEV: text = "il dispositivo non esiste"; break;
        case EACCES:
        case EPERM: text = "permesso negato"; break;
        case EINVAL: text = "il dispositivo non accetta questo formato"; break;
        case ENOMEM: text = "memoria insufficiente"; break;
        default: text = "errore di ALSA"; break;
    }
    text += std::string(" (") + snd_strerror(error);
    if (const std::string lines = libraryLinesSince(mark); !lines.empty()) text += "; " + lines;
    return text + ")";
}

}  // namespace

AlsaStream::AlsaStream(int sampleRate) {
    silenceAudioLibraries();
    const AlsaDefault alsa = inspectAlsaDefault();
    kind_ = alsa.soundServer() ? OutputKind::SoundServer : OutputKind::Device;
    // The server resamples anything else a second time; the plug-in takes any rate, so the
    // server's own is asked of it.
    const int serverRate = sampleRate == 0 && alsa.soundServer() ? soundServerRate(alsa.server, kServerAnswerLimit) : 0;
    through_ = alsa.soundServer() ? " through the sound server (ALSA plug-in \"" + alsa.type + "\")"
                                  : alsa.type.empty() ? "" : " (ALSA \"" + alsa.type + "\")";
    deviceName_ = "ALSA default";

    std::uint64_t mark = markLibraryLines();
    if (const int rc = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); rc < 0) {
        pcm_ = nullptr;
        throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non si apre: " + reason(rc, mark) + ".");
    }
    try {
        const auto refuse = [&](const char* what, int rc) {
            throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" ha rifiutato " + what + ": " + reason(rc, mark) + ".");
        };
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        mark = markLibraryLines();
        if (const int rc = snd_pcm_hw_params_any(pcm_, hw); rc < 0) refuse("la configurazione", rc);
        if (const int rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED); rc < 0)
            refuse("l'accesso interlacciato", rc);
        if (const int rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_FLOAT); rc < 0)
            refuse("i campioni in virgola mobile", rc);
        if (const int rc = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels); rc < 0) refuse("l'uscita stereo", rc);
        unsigned rate = sampleRate > 0 ? static_cast<unsigned>(sampleRate) : serverRate > 0 ? static_cast<unsigned>(serverRate) : 0;
        if (rate == 0) {
            // The device's own rate where it has only one, else the usual one.
            unsigned lowest = 0, highest = 0;
            snd_pcm_hw_params_get_rate_min(hw, &lowest, nullptr);
            snd_pcm_hw_params_get_rate_max(hw, &highest, nullptr);
            rate = lowest == highest && lowest > 0 ? lowest : kFallbackRate;
        }
        if (const int rc = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr); rc < 0)
            refuse(("la frequenza di " + std::to_string(rate) + " Hz").c_str(), rc);
        sampleRate_ = static_cast<int>(rate);

        const bool server = kind_ == OutputKind::SoundServer;
        const unsigned periods = server ? kServerPeriods : kDevicePeriods;
        const double periodSeconds = server ? kServerLatencyFloor / kServerPeriods : kDevicePeriodSeconds;
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(std::lround(periodSeconds * rate));
        if (const int rc = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr); rc < 0)
            refuse("il periodo", rc);
        snd_pcm_uframes_t buffer = period * periods;
        if (const int rc = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer); rc < 0) refuse("il buffer", rc);
        if (const int rc = snd_pcm_hw_params(pcm_, hw); rc < 0) refuse("la configurazione", rc);
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        periodFrames_ = period;
        bufferFrames_ = buffer;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_sw_params_current(pcm_, sw);
        // Playing starts once the buffer is full of the first periods, so that it never runs dry at once.
        snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer - buffer % period);
        snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
        if (const int rc = snd_pcm_sw_params(pcm_, sw); rc < 0) refuse("la configurazione", rc);
        if (const int rc = snd_pcm_prepare(pcm_); rc < 0) refuse("la preparazione", rc);

        askedLatency_ = periodSeconds * periods;
        streamLatency_ = static_cast<double>(buffer) / rate;
        deviceLowLatency_ = static_cast<double>(period) / rate;
        block_.assign(kChannels * period, 0.0f);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non si avvia: " + snd_strerror(-errno) + ".");
        if (const std::string refusal = realtimeRefusal(); refusal.empty())
            realtimeAsked_ = true;
        else
            realtimeNotice_ = "the audio thread runs without real-time scheduling: " + refusal;
    } catch (...) {
        snd_pcm_close(pcm_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        throw;
    }
}

AlsaStream::~AlsaStream() {
    stopThread();
    // What is queued is dropped: a stream closed here either has drained already or has lost its device.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    ::close(wakeFd_);
}

void AlsaStream::stopThread() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
}

void AlsaStream::start(std::shared_ptr<Mixer> mixer) {
    mixer->setInflightFrames(static_cast<std::int64_t>(bufferFrames_));
    attach(std::move(mixer));
    thread_ = std::thread([this] { run(); });
    if (realtimeAsked_) {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &lowest) != 0) realtimeAsked_ = false;
    }
    started_ = true;
    char figures[200];
    std::snprintf(figures, sizeof figures, ", %d Hz, latency %.1f ms (%lu frames a period, %lu in the buffer), %s",
                  sampleRate_, 1000 * streamLatency_, periodFrames_, bufferFrames_,
                  realtimeAsked_ ? "real-time audio thread" : "normal-priority audio thread");
    description_ = deviceName_ + through_ + figures;
}

void AlsaStream::drain(std::chrono::milliseconds within) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + within;
    stopThread();
    // snd_pcm_drain does not wait in non-blocking mode, and a server's plug-in may then let its
    // queue go unplayed; the delay, which counts the server's queue too, says when the last
    // frame written has reached the listener (the device then runs dry: an error, not a delay).
    snd_pcm_sframes_t delay = 0;
    while (Clock::now() < deadline && snd_pcm_delay(pcm_, &delay) == 0 && delay > 0)
        std::this_thread::sleep_for(kDrainPoll);
}

void AlsaStream::run() noexcept {
    pollfd fds[kDevicePollLimit + 1];
    const int deviceFds = std::min(snd_pcm_poll_descriptors(pcm_, fds + 1, kDevicePollLimit), kDevicePollLimit);
    fds[0] = {wakeFd_, POLLIN, 0};
    float* block = block_.data();
    const int waitMs = waitSliceMs(periodFrames_, sampleRate_);
    while (!stop_.load(std::memory_order_acquire)) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
        if (room < 0) {
            if (room == -EPIPE) underruns_.fetch_add(1, std::memory_order_relaxed);
            if (snd_pcm_recover(pcm_, static_cast<int>(room), 1) < 0) break;
            continue;
        }
        if (static_cast<unsigned long>(room) < periodFrames_) {
            // Waiting for room, also through a hung server: the wait is cut into slices so that a
            // stop is seen within one.
            const snd_pcm_state_t state = snd_pcm_state(pcm_);
            if (state == SND_PCM_STATE_DISCONNECTED) break;
            if (state == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_) < 0) break;
            for (pollfd& p : fds) p.revents = 0;
            if (::poll(fds, static_cast<nfds_t>(deviceFds + 1), waitMs) > 0) {
                // A plug-in's descriptors are its own: it is told what they said, or they stay ready.
                unsigned short events = 0;
                snd_pcm_poll_descriptors_revents(pcm_, fds + 1, static_cast<unsigned>(deviceFds), &events);
            }
            continue;
        }
        countCallback(periodFrames_, false);
        // The mixer's cursors move per call; a period no longer than its block is one call.
        for (unsigned long done = 0; done < periodFrames_;) {
            const unsigned long n = std::min<unsigned long>(periodFrames_ - done, Mixer::kMaxBlockFrames);
            renderInterleaved(block + kChannels * done, n);
            done += n;
        }
        for (unsigned long written = 0; written < periodFrames_ && !stop_.load(std::memory_order_acquire);) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, block + kChannels * written, periodFrames_ - written);
            if (n == -EAGAIN) {
                ::poll(fds + 1, static_cast<nfds_t>(deviceFds), waitMs);
                continue;
            }
            if (n < 0) {
                if (n == -EPIPE) underruns_.fetch_add(1, std::memory_order_relaxed);
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                    failed_.store(true, std::memory_order_release);
                    return;
                }
                continue;
            }
            written += static_cast<unsigned long>(n);
        }
    }
    if (!stop_.load(std::memory_order_acquire)) failed_.store(true, std::memory_order_release);
}

}  // namespace turnova::sound
