#include "platform/sound/output/alsa_stream.h"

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
#include <cstring>

#include "platform/interfaces/sound_device.h"
#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/output/library_messages.h"
#include "platform/sound/output/realtime_thread.h"
#include "platform/sound/output/sound_server_probe.h"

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
int waitSliceMs(unsigned long periodFrames, unsigned rate) {
    return std::max(1, static_cast<int>(1000 * periodFrames / std::max(rate, 1u)));
}
constexpr int kDevicePollLimit = 8;  // descriptors a PCM may want polled: the pulse plug-in uses one
// How often a suspended device is asked to resume while the system wakes up, in milliseconds:
// alsa-lib's own recovery asks once a second and sees no stop meanwhile, where this sees one
// within the wait.
constexpr int kResumeRetryMs = 50;
// How often the drain looks at what is left to play.
constexpr std::chrono::milliseconds kDrainPoll{1};
// The drain waits this many buffers at least: the device's, a sound server's queue behind its
// plug-in (whose delay came out short on a busy machine), and a margin.
constexpr double kDrainBuffersAtLeast = 3;
// What is left when a drained device still says it has a few frames to play (the pulse plug-in
// said 1 to 5 in 3 of 64 ends, for as long as it was asked). Seconds.
constexpr double kDrainedWithinSeconds = 0.001;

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
    through_ = alsa.soundServer() ? " attraverso il server audio (plug-in ALSA \"" + alsa.type + "\")"
                                  : alsa.type.empty() ? "" : " (ALSA \"" + alsa.type + "\")";
    deviceName_ = "ALSA default";

    std::uint64_t mark = markLibraryLines();
    // A server's plug-in starts the thread that carries every frame to the server as it opens.
    threadsBeforeOpen_ = processThreads();
    if (const int rc = pcm_.open("default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); rc < 0)
        throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non si apre: " + reason(rc, mark) + ".");
    const auto refuse = [&](const char* what, int rc) {
        throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" ha rifiutato " + what + ": " + reason(rc, mark) + ".");
    };
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    mark = markLibraryLines();
    if (const int rc = snd_pcm_hw_params_any(pcm_.get(), hw); rc < 0) refuse("la configurazione", rc);
    if (const int rc = snd_pcm_hw_params_set_access(pcm_.get(), hw, SND_PCM_ACCESS_RW_INTERLEAVED); rc < 0)
        refuse("l'accesso interlacciato", rc);
    if (const int rc = snd_pcm_hw_params_set_format(pcm_.get(), hw, SND_PCM_FORMAT_FLOAT); rc < 0)
        refuse("i campioni in virgola mobile", rc);
    if (const int rc = snd_pcm_hw_params_set_channels(pcm_.get(), hw, kChannels); rc < 0) refuse("l'uscita stereo", rc);
    unsigned rate = sampleRate > 0 ? static_cast<unsigned>(sampleRate) : serverRate > 0 ? static_cast<unsigned>(serverRate) : 0;
    if (rate == 0) {
        // The device's own rate where it has only one, else the usual one.
        unsigned lowest = 0, highest = 0;
        snd_pcm_hw_params_get_rate_min(hw, &lowest, nullptr);
        snd_pcm_hw_params_get_rate_max(hw, &highest, nullptr);
        rate = lowest == highest && lowest > 0 ? lowest : kFallbackRate;
    }
    if (const int rc = snd_pcm_hw_params_set_rate_near(pcm_.get(), hw, &rate, nullptr); rc < 0)
        refuse(("la frequenza di " + std::to_string(rate) + " Hz").c_str(), rc);
    rate_ = rate;
    sampleRate_ = static_cast<int>(rate);

    const bool server = kind_ == OutputKind::SoundServer;
    periods_ = server ? kServerPeriods : kDevicePeriods;
    const double periodSeconds = server ? kServerLatencyFloor / kServerPeriods : kDevicePeriodSeconds;
    unsigned long period = static_cast<unsigned long>(std::lround(periodSeconds * rate));
    unsigned long buffer = 0;
    if (const int rc = configure(hw, period, buffer, periods_); rc < 0) refuse("il periodo e il buffer", rc);
    period_.store(period, std::memory_order_relaxed);
    buffer_.store(buffer, std::memory_order_relaxed);
    openedPeriodFrames_ = static_cast<int>(period);

    askedLatency_ = periodSeconds * periods_;
    streamLatency_ = static_cast<double>(buffer) / rate;
    deviceLowLatency_ = static_cast<double>(period) / rate;
    // A period's room: the audio thread never allocates, and writes a longer one in pieces.
    block_.assign(kChannels * period, 0.0f);
    for (platform::FileDescriptor* fd : {&wakeFd_, &askFd_, &answerFd_}) {
        fd->reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!fd->valid())
            throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non si avvia: " + std::strerror(errno) + ".");
    }
    if (const std::string refusal = realtimeRefusal(); refusal.empty())
        realtimeAsked_ = true;
    else
        realtimeNotice_ = "il thread audio gira senza priorità in tempo reale: " + refusal;
}

int AlsaStream::configure(snd_pcm_hw_params_t* hw, unsigned long& period, unsigned long& buffer, unsigned periods) noexcept {
    snd_pcm_uframes_t granted = period;
    if (const int rc = snd_pcm_hw_params_set_period_size_near(pcm_.get(), hw, &granted, nullptr); rc < 0) return rc;
    snd_pcm_uframes_t room = granted * periods;
    if (const int rc = snd_pcm_hw_params_set_buffer_size_near(pcm_.get(), hw, &room); rc < 0) return rc;
    if (const int rc = snd_pcm_hw_params(pcm_.get(), hw); rc < 0) return rc;
    snd_pcm_hw_params_get_period_size(hw, &granted, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &room);
    period = granted;
    buffer = room;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm_.get(), sw);
    // Playing starts once the buffer is full of whole periods, so that it never runs dry at once.
    snd_pcm_sw_params_set_start_threshold(pcm_.get(), sw, room - room % granted);
    snd_pcm_sw_params_set_avail_min(pcm_.get(), sw, granted);
    if (const int rc = snd_pcm_sw_params(pcm_.get(), sw); rc < 0) return rc;
    return snd_pcm_prepare(pcm_.get());
}

// What is queued is dropped as the handle closes: a stream closed here either has drained already
// or has lost its device.
AlsaStream::~AlsaStream() { stopThread(); }

void AlsaStream::stopThread() {
    if (!thread_.joinable() && !control_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (control_.joinable()) control_.join();
}

void AlsaStream::start(std::shared_ptr<Mixer> mixer) {
    mixer->setInflightFrames(static_cast<std::int64_t>(buffer_.load(std::memory_order_relaxed)));
    attach(std::move(mixer));
    if (kind_ == OutputKind::Device) control_ = std::thread([this] { control(); });
    thread_ = std::thread([this] { run(); });
    int pluginThreads = 0;
    if (realtimeAsked_) {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &lowest) != 0)
            realtimeAsked_ = false;
        else
            pluginThreads = raiseNewThreadsToAudioPriority(threadsBeforeOpen_);
    }
    started_ = true;
    char figures[200];
    std::snprintf(figures, sizeof figures, ", %d Hz, latenza %.1f ms (%lu frame a periodo, %lu nel buffer), %s%s",
                  sampleRate_, 1000 * streamLatency_, period_.load(std::memory_order_relaxed),
                  buffer_.load(std::memory_order_relaxed),
                  realtimeAsked_ ? "thread audio in tempo reale" : "thread audio a priorità normale",
                  pluginThreads == 0 ? "" : pluginThreads == 1 ? ", e così il thread del plug-in" : ", e così i thread del plug-in");
    description_ = deviceName_ + through_ + figures;
}

void AlsaStream::drain(std::chrono::milliseconds within) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + within;
    const double buffered = static_cast<double>(buffer_.load(std::memory_order_relaxed)) / rate_;
    const auto atLeast = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(kDrainBuffersAtLeast * buffered));
    stopThread();
    // A stream stopped while it rested holds nothing to play.
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_SETUP) return;
    // snd_pcm_drain does not wait in non-blocking mode, and a server's plug-in may then let its
    // queue go unplayed; the delay, which counts the server's queue too, says when the last
    // frame written has reached the listener (the device then runs dry: an error, not a delay).
    // The pulse plug-in, run dry, may go on saying a few frames for good: less than
    // kDrainedWithinSeconds is played.
    const auto drainedWithin = static_cast<snd_pcm_sframes_t>(kDrainedWithinSeconds * rate_);
    auto queued = [&] {
        snd_pcm_sframes_t delay = 0;
        return snd_pcm_delay(pcm_.get(), &delay) == 0 && delay > drainedWithin;
    };
    while (Clock::now() < deadline && (Clock::now() < atLeast || queued())) std::this_thread::sleep_for(kDrainPoll);
}

bool AlsaStream::enlargePeriods() noexcept {
    snd_pcm_drop(pcm_.get());
    snd_pcm_hw_free(pcm_.get());
    // The longer periods, or the ones it had where the device refuses them.
    for (const unsigned factor : {kEnlargedPeriodFactor, 1u}) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm_.get(), hw) < 0 || snd_pcm_hw_params_set_access(pcm_.get(), hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm_.get(), hw, SND_PCM_FORMAT_FLOAT) < 0 ||
            snd_pcm_hw_params_set_channels(pcm_.get(), hw, kChannels) < 0 || snd_pcm_hw_params_set_rate(pcm_.get(), hw, rate_, 0) < 0)
            return false;
        unsigned long period = factor * period_.load(std::memory_order_relaxed);
        unsigned long buffer = 0;
        if (configure(hw, period, buffer, periods_) < 0) continue;
        buffer_.store(buffer, std::memory_order_relaxed);
        period_.store(period, std::memory_order_relaxed);
        if (Mixer* mixer = rendering()) mixer->setInflightFrames(static_cast<std::int64_t>(buffer));
        return true;
    }
    return false;
}

void AlsaStream::control() noexcept {
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {askFd_.get(), POLLIN, 0}};
    while (!stop_.load(std::memory_order_acquire)) {
        if (::poll(fds, 2, -1) <= 0 || !(fds[1].revents & POLLIN)) continue;
        std::uint64_t asked = 0;
        if (::read(askFd_.get(), &asked, sizeof asked) != sizeof asked ||
            periodsAsked_.load(std::memory_order_acquire) != Periods::Asked)
            continue;
        periodsAsked_.store(enlargePeriods() ? Periods::Longer : Periods::Refused, std::memory_order_release);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(answerFd_.get(), &one, sizeof one);
    }
}

bool AlsaStream::askForLongerPeriods() noexcept {
    enlarged_ = true;
    periodsAsked_.store(Periods::Asked, std::memory_order_release);
    const std::uint64_t one = 1;
    if (::write(askFd_.get(), &one, sizeof one) != sizeof one) return false;
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {answerFd_.get(), POLLIN, 0}};
    while (!stop_.load(std::memory_order_acquire)) {
        if (::poll(fds, 2, -1) <= 0 || !(fds[1].revents & POLLIN)) continue;
        std::uint64_t answers = 0;
        [[maybe_unused]] const ssize_t n = ::read(answerFd_.get(), &answers, sizeof answers);
        if (const Periods answer = periodsAsked_.load(std::memory_order_acquire); answer != Periods::Asked)
            return answer == Periods::Longer;
    }
    return false;
}

bool AlsaStream::resumeSuspended() noexcept {
    pollfd stop{wakeFd_.get(), POLLIN, 0};
    while (!stop_.load(std::memory_order_acquire)) {
        const int rc = snd_pcm_resume(pcm_.get());
        // A device that cannot resume starts again from prepared, as alsa-lib's recovery does it.
        if (rc != -EAGAIN) return rc == 0 || snd_pcm_prepare(pcm_.get()) == 0;
        ::poll(&stop, 1, kResumeRetryMs);
    }
    return false;
}

bool AlsaStream::restWhenQuiet(Mixer& mixer, unsigned long& quietFrames) noexcept {
    // The delay counts a sound server's queue behind the plug-in too.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_.get(), &delay) == 0 && delay > 0 && static_cast<unsigned long>(delay) > quietFrames) return true;
    if (!mixer.beginRest()) return true;
    // Set before the device is touched: a server that hangs while the stream stops or starts
    // again leaves it resting, not stalled, so that nothing waits on this thread to end.
    resting_.store(true, std::memory_order_relaxed);
    // Only silence is queued.
    snd_pcm_drop(pcm_.get());
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {mixer.restFd(), POLLIN, 0}};
    while (!stop_.load(std::memory_order_acquire) && !(fds[1].revents & POLLIN)) {
        fds[0].revents = fds[1].revents = 0;
        ::poll(fds, 2, -1);
    }
    mixer.endRest();
    quietFrames = 0;
    const bool ready = !stop_.load(std::memory_order_acquire) && snd_pcm_prepare(pcm_.get()) == 0;
    resting_.store(false, std::memory_order_relaxed);
    return ready;
}

bool AlsaStream::recover(int error) noexcept {
    if (error == -ESTRPIPE) return resumeSuspended();
    if (error == -EPIPE) underruns_.fetch_add(1, std::memory_order_relaxed);
    if (error == -EPIPE && kind_ == OutputKind::Device && !enlarged_ &&
        underruns_.load(std::memory_order_relaxed) >= kUnderrunsBeforeEnlarging) {
        if (askForLongerPeriods()) return true;
        // The control thread may still be setting the device up: nothing here may touch it.
        if (stop_.load(std::memory_order_acquire)) return false;
    }
    return snd_pcm_recover(pcm_.get(), error, 1) >= 0;
}

void AlsaStream::run() noexcept {
    pollfd fds[kDevicePollLimit + 1];
    int deviceFds = std::min(snd_pcm_poll_descriptors(pcm_.get(), fds + 1, kDevicePollLimit), kDevicePollLimit);
    fds[0] = {wakeFd_.get(), POLLIN, 0};
    float* block = block_.data();
    const unsigned long blockFrames = block_.size() / kChannels;
    unsigned long period = period_.load(std::memory_order_relaxed);
    int waitMs = waitSliceMs(period, rate_);
    // After a recovery: the periods the control thread may have set up, and their descriptors.
    // True when they changed.
    const auto takeNewPeriods = [&] {
        if (period_.load(std::memory_order_relaxed) == period) return false;
        period = period_.load(std::memory_order_relaxed);
        waitMs = waitSliceMs(period, rate_);
        deviceFds = std::min(snd_pcm_poll_descriptors(pcm_.get(), fds + 1, kDevicePollLimit), kDevicePollLimit);
        return true;
    };
    const auto restAfter = static_cast<unsigned long>(kQuietBeforeRestSeconds * rate_);
    unsigned long quietFrames = 0;
    // A stream that ends without a stop has failed.
    const auto end = [&] {
        if (!stop_.load(std::memory_order_acquire)) failed_.store(true, std::memory_order_release);
    };
    while (!stop_.load(std::memory_order_acquire)) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_.get());
        if (room < 0) {
            if (!recover(static_cast<int>(room))) break;
            takeNewPeriods();
            continue;
        }
        if (static_cast<unsigned long>(room) < period) {
            // Waiting for room, also through a hung server: the wait is cut into slices so that a
            // stop is seen within one.
            const snd_pcm_state_t state = snd_pcm_state(pcm_.get());
            if (state == SND_PCM_STATE_DISCONNECTED) break;
            if (state == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_.get()) < 0) break;
            for (pollfd& p : fds) p.revents = 0;
            if (::poll(fds, static_cast<nfds_t>(deviceFds + 1), waitMs) > 0) {
                // A plug-in's descriptors are its own: it is told what they said, or they stay ready.
                unsigned short events = 0;
                snd_pcm_poll_descriptors_revents(pcm_.get(), fds + 1, static_cast<unsigned>(deviceFds), &events);
            }
            continue;
        }
        countCallback(period, false);
        // A period longer than the block (a device may grant more than it was asked) goes in pieces.
        bool periodsChanged = false;
        for (unsigned long done = 0; done < period && !periodsChanged && !stop_.load(std::memory_order_acquire);) {
            const unsigned long piece = std::min(period - done, blockFrames);
            // The mixer's cursors move per call; a piece no longer than its block is one call.
            for (unsigned long rendered = 0; rendered < piece;) {
                const unsigned long n = std::min<unsigned long>(piece - rendered, Mixer::kMaxBlockFrames);
                renderInterleaved(block + kChannels * rendered, n);
                rendered += n;
            }
            for (unsigned long written = 0; written < piece && !stop_.load(std::memory_order_acquire);) {
                const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), block + kChannels * written, piece - written);
                if (n == -EAGAIN) {
                    ::poll(fds + 1, static_cast<nfds_t>(deviceFds), waitMs);
                    continue;
                }
                if (n < 0) {
                    if (!recover(static_cast<int>(n))) return end();
                    // After longer periods are set up, the rest of this period is not worth writing.
                    if (takeNewPeriods()) {
                        periodsChanged = true;
                        break;
                    }
                    continue;
                }
                written += static_cast<unsigned long>(n);
            }
            done += piece;
        }
        Mixer* mixer = rendering();
        quietFrames = mixer && mixer->quiet() ? quietFrames + period : 0;
        if (mixer && quietFrames >= restAfter && !restWhenQuiet(*mixer, quietFrames)) break;
    }
    end();
}

}  // namespace turnova::sound
