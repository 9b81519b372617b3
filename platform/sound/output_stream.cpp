/*
 * Opens PortAudio's default output as float stereo and feeds it from a mixer. The constructor
 * initialises the library, settles the rate and opens the stream; start() publishes the mixer and
 * sets the callbacks going, after which PortAudio enters through onPortAudio() and
 * renderCallback(). The callback touches no plain member: it reads the mixer pointer and bumps two
 * counters, all atomics.
 */
#include "platform/sound/output_stream.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>

#include "platform/sound/sound_device.h"

namespace turnova::sound {

namespace {

// The window is Italian; PortAudio's texts are English, so the common ones are said here and the
// rest keep PortAudio's words. The host's own text (ALSA, PulseAudio) is added as it comes.
std::string paReason(PaError error) {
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
    // PortAudio keeps the host's own text only for this error code, so it is not asked for the
    // others. A missing or empty text leaves the reason without a second pair of parentheses.
    if (error == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText && *host->errorText)
            reason += std::string(" (") + host->errorText + ")";
    }
    return reason;
}

int onPortAudio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags flags, void* self) {
    // `self` is the `this` given to Pa_OpenStream. The output can be taken as one float array
    // because paFloat32 without paNonInterleaved means interleaved samples.
    static_cast<OutputStream*>(self)->renderCallback(static_cast<float*>(output), frames,
                                                      (flags & paOutputUnderflow) != 0);
    return paContinue;
}

}  // namespace

OutputStream::OutputStream(int sampleRate) {
    if (PaError e = Pa_Initialize(); e != paNoError)
        throw SoundError("Il sistema audio non si è avviato: " + paReason(e) + ".");
    // A constructor that throws never runs its destructor, so once Pa_Initialize() has succeeded
    // each failure must pass through the catch below. A failed Pa_Initialize() throws before this
    // point because it must not be paired with Pa_Terminate().
    try {
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice)
            throw SoundError("Nessun dispositivo di uscita audio (" +
                             std::to_string(Pa_GetDeviceCount()) + " dispositivi trovati, nessuno è un'uscita predefinita).");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info)
            throw SoundError("Il dispositivo di uscita audio predefinito non risponde.");
        deviceName_ = info->name ? info->name : "(senza nome)";
        if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi); api && api->name)
            deviceName_ = std::string(api->name) + " " + deviceName_;
        deviceLowLatency_ = info->defaultLowOutputLatency;
        // A request of 0 or less takes the device's default, rounded to a whole number; 48000
        // stands in when that too comes out at 0 or less.
        sampleRate_ = sampleRate > 0 ? sampleRate : static_cast<int>(std::lround(info->defaultSampleRate));
        if (sampleRate_ <= 0) sampleRate_ = 48000;
        if (info->maxOutputChannels < 1)
            throw SoundError("Il dispositivo audio \"" + deviceName_ +
                             "\" non ha canali di uscita.");

        PaStreamParameters output{};
        output.device = device;
        output.channelCount = 2;
        output.sampleFormat = paFloat32;
        // A device's low-latency figure can be a few milliseconds, which a desktop sound server
        // on a busy machine does not always keep fed (8.7 ms ran dry a few times in ten minutes
        // of both decks playing); kLatencyFloor is still quicker than a hand on the mouse notices.
        output.suggestedLatency = askedLatency(info->defaultLowOutputLatency);
        PaStream* stream = nullptr;
        // With paFramesPerBufferUnspecified the number of frames may differ from one callback to
        // the next, so nothing may count on a fixed block size.
        PaError e = Pa_OpenStream(&stream, nullptr, &output, sampleRate_, paFramesPerBufferUnspecified, paNoFlag,
                                  &onPortAudio, this);
        if (e != paNoError)
            throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" ha rifiutato l'uscita a " +
                             std::to_string(sampleRate_) + " Hz: " + paReason(e) + ".");
        stream_ = stream;
        // The stream may have been given another latency or rate than it asked for, so both are
        // read back: start() computes with these figures and sampleRate() reports this rate.
        if (const PaStreamInfo* si = Pa_GetStreamInfo(stream); si) {
            streamLatency_ = si->outputLatency;
            if (si->sampleRate > 0) sampleRate_ = static_cast<int>(std::lround(si->sampleRate));
        }
    } catch (...) {
        // Set only after a successful open, so a null here means there is no stream to close.
        if (stream_) Pa_CloseStream(static_cast<PaStream*>(stream_));
        Pa_Terminate();
        throw;
    }
}

// Members are destroyed after this body, so the callbacks have ended before mixer_ lets go of the
// mixer they use.
OutputStream::~OutputStream() {
    // Closing need not wait for the queued output to drain, nor for a device that stopped answering.
    if (started_) Pa_AbortStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    Pa_Terminate();
}

void OutputStream::start(std::shared_ptr<Mixer> mixer) {
    // Turns the latency into frames: 0.020 s at 48000 Hz gives 960. It is set before the stream
    // starts, so the first render already has it.
    mixer->setInflightFrames(static_cast<std::int64_t>(std::lround(streamLatency_ * sampleRate_)));
    mixer_ = std::move(mixer);
    // The raw pointer is for the callback, while mixer_ keeps the object alive. It is published
    // before Pa_StartStream() because the first callback may come before that call returns.
    rendering_.store(mixer_.get(), std::memory_order_release);
    if (PaError e = Pa_StartStream(static_cast<PaStream*>(stream_)); e != paNoError) {
        rendering_.store(nullptr, std::memory_order_release);
        throw SoundError("Il dispositivo audio \"" + deviceName_ + "\" non ha avviato l'uscita: " + paReason(e) + ".");
    }
    started_ = true;
}

// Pa_IsStreamActive() gives 1, 0 or a negative error code; comparing with 1 makes an error count
// as stopped.
bool OutputStream::active() const { return started_ && Pa_IsStreamActive(static_cast<PaStream*>(stream_)) == 1; }

void OutputStream::renderCallback(float* out, unsigned long frames, bool underflow) {
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (underflow) underruns_.fetch_add(1, std::memory_order_relaxed);
    // Without a mixer the buffer must still be filled, since its contents would be played as they
    // are: 256 frames take 512 zeros.
    if (Mixer* mixer = rendering_.load(std::memory_order_acquire))
        mixer->render(out, frames);
    else
        std::fill(out, out + 2 * frames, 0.0f);
}

}  // namespace turnova::sound
