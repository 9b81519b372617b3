#include "platform/sound/output/output_stream.h"

#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/sound/mixing/audio_thread.h"
#include "platform/sound/output/jack_stream.h"
#include "platform/sound/output/pipewire_stream.h"
#include "platform/sound/output/realtime_thread.h"
#include "platform/sound/output/library_messages.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/output/sound_server_probe.h"

namespace turnova::sound {

void OutputStream::countCallback(unsigned long frames, bool underflow) noexcept {
    // One system call, once: how the thread is scheduled is known only on it.
    if (callbacks_.fetch_add(1, std::memory_order_relaxed) == 0 && checkScheduling_) {
        const int policy = sched_getscheduler(0);
        realtime_.store(policy == SCHED_FIFO || policy == SCHED_RR ? Realtime::Granted : Realtime::NotGranted,
                        std::memory_order_relaxed);
    }
    periodFrames_.store(static_cast<int>(frames), std::memory_order_relaxed);
    if (underflow) underruns_.fetch_add(1, std::memory_order_relaxed);
}

void OutputStream::renderInterleaved(float* out, unsigned long frames) noexcept {
    if (Mixer* mixer = rendering_.load(std::memory_order_acquire))
        mixer->render(out, frames);
    else
        std::fill(out, out + 2 * frames, 0.0f);
}

void OutputStream::drain(std::chrono::milliseconds within) {
    const auto inFlight = std::chrono::duration<double>(streamLatency_);
    std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(inFlight, within));
}

void OutputStream::attach(std::shared_ptr<Mixer> mixer) {
    mixer_ = std::move(mixer);
    rendering_.store(mixer_.get(), std::memory_order_release);
}

namespace {

// A sound server on this machine answers in a few milliseconds; one that hangs must not hold up
// the start for longer than a user would notice.
constexpr std::chrono::milliseconds kServerAnswerLimit{500};

// The window is Italian; PortAudio's texts are English, so the common ones are said here and the
// rest keep PortAudio's words. The libraries' own lines (ALSA, PulseAudio) are added as they come.
std::string paReason(PaError error, std::uint64_t mark) {
    std::string reason;
    switch (error) {
        case paDeviceUnavailable: reason = "il dispositivo non è disponibile (forse lo usa un altro programma)"; break;
        case paInvalidSampleRate: reason = "frequenza di campionamento non supportata"; break;
        case paInvalidChannelCount: reason = "numero di canali non supportato"; break;
        case paSampleFormatNotSupported: reason = "formato dei campioni non supportato"; break;
        case paInsufficientMemory: reason = "memoria insufficiente"; break;
        case paTimedOut: reason = "il dispositivo non ha risposto in tempo"; break;
        case paInvalidDevice: reason = "dispositivo inesistente"; break;
        case paUnanticipatedHostError: reason = "il sistema audio ha rifiutato la richiesta"; break;
        default: reason = std::string("errore di PortAudio (") + Pa_GetErrorText(error) + ")"; break;
    }
    std::string host;
    if (error == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo(); info && info->errorText && *info->errorText)
            host = info->errorText;
    }
    const std::string lines = libraryLinesSince(mark);
    if (!host.empty() || !lines.empty()) reason += " (" + host + (host.empty() || lines.empty() ? "" : "; ") + lines + ")";
    return reason;
}

// ALSA's default device through PortAudio, float stereo. Its callback thread asks for real-time
// scheduling where the system grants it.
class PortAudioStream final : public OutputStream {
public:
    explicit PortAudioStream(int sampleRate);
    ~PortAudioStream() override;
    void start(std::shared_ptr<Mixer> mixer) override;
    bool active() const override { return started_ && Pa_IsStreamActive(stream_) == 1; }
    // Waits until the last frame rendered so far has reached the listener: three stream
    // latencies at least (the device's buffer, a sound server's queue behind ALSA's plug-in, and
    // a margin), and until the stream's own clock has passed the time PortAudio gave for that
    // frame, from ALSA's delay, which through a server's plug-in counts its queue too. Neither
    // alone was always enough on a busy machine: the fixed wait cut the end's fade at half its
    // level once, the clock alone (whose delay came out short) once at full level.
    void drain(std::chrono::milliseconds within) override {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto deadline = start + within;
        const auto atLeast = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(kQueuedLatencies * streamLatency_));
        const double heardAt = lastFrameHeardAt_.load(std::memory_order_acquire);
        auto waiting = [&] {
            return Clock::now() < atLeast || (heardAt > 0 && Pa_GetStreamTime(stream_) < heardAt + kDrainMarginSeconds);
        };
        while (waiting() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    static int onPortAudio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                           PaStreamCallbackFlags flags, void* self) noexcept {
        auto* stream = static_cast<PortAudioStream*>(self);
        stream->countCallback(frames, (flags & paOutputUnderflow) != 0);
        stream->renderInterleaved(static_cast<float*>(output), frames);
        if (time && time->outputBufferDacTime > 0)
            stream->lastFrameHeardAt_.store(time->outputBufferDacTime + static_cast<double>(frames) / stream->sampleRate_,
                                            std::memory_order_release);
        return paContinue;
    }

    static constexpr double kQueuedLatencies = 3;  // the device's buffer, the server's, and a margin
    // Past the stream's time of output, for the last frame to leave a sound server's sink.
    static constexpr double kDrainMarginSeconds = 0.005;
    // Seconds of the stream's clock (Pa_GetStreamTime) when the end of the last buffer rendered
    // is heard; 0 until the host says. Written by the callback, read by drain().
    std::atomic<double> lastFrameHeardAt_{0.0};
    static_assert(std::atomic<double>::is_always_lock_free);
    PaStream* stream_ = nullptr;
    bool started_ = false;
    bool realtimeAsked_ = false;
    std::vector<pid_t> threadsBeforeOpen_;  // to tell the threads the ALSA plug-in starts for the stream
    std::string through_;  // what plays the device, for the description
};

PortAudioStream::PortAudioStream(int sampleRate) {
    silenceAudioLibraries();
    const AlsaDefault alsa = inspectAlsaDefault();
    kind_ = alsa.soundServer() ? OutputKind::SoundServer : OutputKind::Device;
    // The server resamples anything else a second time; the plug-in takes any rate, so the
    // server's own is asked of it.
    const int serverRate = sampleRate == 0 && alsa.soundServer() ? soundServerRate(alsa.server, kServerAnswerLimit) : 0;
    through_ = alsa.soundServer() ? " through the sound server (ALSA plug-in \"" + alsa.type + "\")"
                                  : alsa.type.empty() ? "" : " (ALSA \"" + alsa.type + "\")";

    std::uint64_t mark = markLibraryLines();
    if (PaError e = Pa_Initialize(); e != paNoError)
        throw SoundError("Il sistema audio non si è avviato: " + paReason(e, mark) + ".");
    try {
        const PaHostApiIndex alsaApi = Pa_HostApiTypeIdToHostApiIndex(paALSA);
        const PaHostApiInfo* api = alsaApi >= 0 ? Pa_GetHostApiInfo(alsaApi) : nullptr;
        const PaDeviceIndex device = api ? api->defaultOutputDevice : Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) {
            std::string message = "Nessun dispositivo di uscita audio (" + std::to_string(Pa_GetDeviceCount()) +
                                  " dispositivi trovati, nessuno è un'uscita predefinita)";
            if (const std::string lines = libraryLinesSince(mark); !lines.empty()) message += ": " + lines;
            throw SoundError(message + ".");
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info)
            throw SoundError("Il dispositivo di uscita audio predefinito non risponde.");
        deviceName_ = info->name ? info->name : "(senza nome)";
        if (const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi); host && host->name)
            deviceName_ = std::string(host->name) + " " + deviceName_;
        deviceLowLatency_ = info->defaultLowOutputLatency;
        sampleRate_ = sampleRate > 0 ? sampleRate : serverRate > 0 ? serverRate : static_cast<int>(std::lround(info->defaultSampleRate));
        if (sampleRate_ <= 0) sampleRate_ = 48000;
        if (info->maxOutputChannels < 1)
            throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non ha canali di uscita.");

        PaStreamParameters output{};
        output.device = device;
        output.channelCount = 2;
        output.sampleFormat = paFloat32;
        askedLatency_ = OutputStream::askedLatency(info->defaultLowOutputLatency, kind_);
        output.suggestedLatency = askedLatency_;
        mark = markLibraryLines();
        threadsBeforeOpen_ = processThreads();
        PaError e = Pa_OpenStream(&stream_, nullptr, &output, sampleRate_, paFramesPerBufferUnspecified, paNoFlag,
                                  &PortAudioStream::onPortAudio, this);
        if (e != paNoError) {
            stream_ = nullptr;
            throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" ha rifiutato l'uscita a " +
                             std::to_string(sampleRate_) + " Hz: " + paReason(e, mark) + ".");
        }
        if (const PaStreamInfo* si = Pa_GetStreamInfo(stream_); si) {
            streamLatency_ = si->outputLatency;
            if (si->sampleRate > 0) sampleRate_ = static_cast<int>(std::lround(si->sampleRate));
        }
        // PortAudio takes a refusal of real-time scheduling for an internal error when errno
        // happens not to say EPERM, and then does not start; so it is asked only of a system
        // that has just granted it to a thread of this process.
        if (Pa_GetHostApiInfo(info->hostApi)->type == paALSA) {
            if (const std::string refusal = realtimeRefusal(); refusal.empty()) {
                PaAlsa_EnableRealtimeScheduling(stream_, 1);
                realtimeAsked_ = true;
            } else {
                realtimeNotice_ = "the audio thread runs without real-time scheduling: " + refusal;
            }
        }
    } catch (...) {
        if (stream_) Pa_CloseStream(stream_);
        Pa_Terminate();
        throw;
    }
}

PortAudioStream::~PortAudioStream() {
    // Closing need not wait for the queued output to drain, nor for a device that stopped answering.
    if (started_) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    Pa_Terminate();
}

void PortAudioStream::start(std::shared_ptr<Mixer> mixer) {
    mixer->setInflightFrames(static_cast<std::int64_t>(std::lround(streamLatency_ * sampleRate_)));
    attach(std::move(mixer));
    const std::uint64_t mark = markLibraryLines();
    if (PaError e = Pa_StartStream(stream_); e != paNoError) {
        detach();
        throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non ha avviato l'uscita: " + paReason(e, mark) + ".");
    }
    started_ = true;
    const int pluginThreads = realtimeAsked_ ? raiseNewThreadsToAudioPriority(threadsBeforeOpen_) : 0;
    char figures[200];
    std::snprintf(figures, sizeof figures, ", %d Hz, latency %.1f ms (asked %.1f ms), %s%s", sampleRate_,
                  1000 * streamLatency_, 1000 * askedLatency_,
                  realtimeAsked_ ? "real-time audio thread" : "normal-priority audio thread",
                  pluginThreads == 0 ? "" : pluginThreads == 1 ? " and plug-in thread" : " and plug-in threads");
    description_ = deviceName_ + through_ + figures;
}

}  // namespace

std::unique_ptr<OutputStream> openOutputStream(int sampleRate) {
    requireNotAudioThread("openOutputStream");
    silenceAudioLibraries();
    std::string jackRefusal;
    try {
        if (auto jack = JackStream::open()) return jack;
    } catch (const SoundError& e) {
        jackRefusal = e.what();
    }
    std::string pipeWireRefusal;
    try {
        if (auto pipeWire = PipeWireStream::open()) return pipeWire;
    } catch (const SoundError& e) {
        pipeWireRefusal = e.what();
    }
    try {
        return std::make_unique<PortAudioStream>(sampleRate);
    } catch (const SoundError& e) {
        std::string message = e.what();
        for (const std::string* refusal : {&pipeWireRefusal, &jackRefusal})
            if (!refusal->empty()) message += " " + *refusal;
        throw SoundError(message);
    }
}

}  // namespace turnova::sound
