#include "platform/sound/output_stream.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>

#include "platform/sound/sound_device.h"

namespace turnova::sound {

namespace {

std::string paReason(PaError error) {
    std::string reason = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText && *host->errorText)
            reason += std::string(" (") + host->errorText + ")";
    }
    return reason;
}

int onPortAudio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags flags, void* self) {
    static_cast<OutputStream*>(self)->renderCallback(static_cast<float*>(output), frames,
                                                      (flags & paOutputUnderflow) != 0);
    return paContinue;
}

}  // namespace

OutputStream::OutputStream() {
    if (PaError e = Pa_Initialize(); e != paNoError)
        throw SoundError("cannot open the sound output: the audio system did not start: " + paReason(e));
    try {
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice)
            throw SoundError("cannot open the sound output: there is no output device (" +
                             std::to_string(Pa_GetDeviceCount()) + " devices found, none is a default output)");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info) throw SoundError("cannot open the sound output: the default output device cannot be queried");
        deviceName_ = info->name ? info->name : "(unnamed)";
        if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi); api && api->name)
            deviceName_ = std::string(api->name) + " " + deviceName_;
        deviceLowLatency_ = info->defaultLowOutputLatency;
        sampleRate_ = static_cast<int>(std::lround(info->defaultSampleRate));
        if (sampleRate_ <= 0) sampleRate_ = 48000;
        if (info->maxOutputChannels < 1)
            throw SoundError("cannot open the sound output: device \"" + deviceName_ + "\" has no output channels");

        PaStreamParameters output{};
        output.device = device;
        output.channelCount = 2;
        output.sampleFormat = paFloat32;
        output.suggestedLatency = info->defaultLowOutputLatency;
        PaStream* stream = nullptr;
        PaError e = Pa_OpenStream(&stream, nullptr, &output, sampleRate_, paFramesPerBufferUnspecified, paNoFlag,
                                  &onPortAudio, this);
        if (e != paNoError)
            throw SoundError("cannot open the sound output on \"" + deviceName_ + "\" at " +
                             std::to_string(sampleRate_) + " Hz: " + paReason(e));
        stream_ = stream;
        if (const PaStreamInfo* si = Pa_GetStreamInfo(stream); si) {
            streamLatency_ = si->outputLatency;
            if (si->sampleRate > 0) sampleRate_ = static_cast<int>(std::lround(si->sampleRate));
        }
    } catch (...) {
        if (stream_) Pa_CloseStream(static_cast<PaStream*>(stream_));
        Pa_Terminate();
        throw;
    }
}

OutputStream::~OutputStream() {
    if (started_) Pa_StopStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    Pa_Terminate();
}

void OutputStream::start(std::shared_ptr<Mixer> mixer) {
    mixer->setInflightFrames(static_cast<std::int64_t>(std::lround(streamLatency_ * sampleRate_)));
    mixer_ = std::move(mixer);
    rendering_.store(mixer_.get(), std::memory_order_release);
    if (PaError e = Pa_StartStream(static_cast<PaStream*>(stream_)); e != paNoError) {
        rendering_.store(nullptr, std::memory_order_release);
        throw SoundError("cannot start the sound output on \"" + deviceName_ + "\": " + paReason(e));
    }
    started_ = true;
}

void OutputStream::renderCallback(float* out, unsigned long frames, bool underflow) {
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (underflow) underruns_.fetch_add(1, std::memory_order_relaxed);
    if (Mixer* mixer = rendering_.load(std::memory_order_acquire))
        mixer->render(out, frames);
    else
        std::fill(out, out + 2 * frames, 0.0f);
}

}  // namespace turnova::sound
