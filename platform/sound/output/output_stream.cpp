/*
 * Opens the sound output by trying the back ends in turn, and holds what their streams share:
 * counting callbacks, rendering from the attached mixer and waiting for sound in flight. The mixer
 * reaches the audio thread as an atomic pointer while the stream keeps a share in its ownership.
 */
#include "platform/sound/output/output_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/output/alsa_stream.h"
#include "platform/sound/output/jack_stream.h"
#include "platform/sound/output/pipewire_stream.h"
#include "platform/sound/output/library_messages.h"
#include "platform/interfaces/sound_device.h"

namespace turnova::sound {

void OutputStream::countCallback(unsigned long frames, bool underflow) noexcept {
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    periodFrames_.store(static_cast<int>(frames), std::memory_order_relaxed);
    if (underflow) underruns_.fetch_add(1, std::memory_order_relaxed);
}

void OutputStream::renderInterleaved(float* out, unsigned long frames) noexcept {
    if (Mixer* mixer = rendering_.load(std::memory_order_acquire))
        mixer->render(out, frames);
    else
        std::fill(out, out + 2 * frames, 0.0f);
}

// Sleeps for the stream's latency or `within`, whichever is shorter: with 10 ms in flight and 200
// ms allowed, 10 ms.
void OutputStream::drain(std::chrono::milliseconds within) {
    const auto inFlight = std::chrono::duration<double>(streamLatency_);
    std::this_thread::sleep_for(std::min<std::chrono::duration<double>>(inFlight, within));
}

void OutputStream::attach(std::shared_ptr<Mixer> mixer) {
    mixer_ = std::move(mixer);
    // Stored last, with release, so that the acquire in renderInterleaved() sees a mixer that is
    // ready and owned.
    rendering_.store(mixer_.get(), std::memory_order_release);
}

namespace {
// Written once by setOutputEnvironment(), before any other thread exists; read-only after.
std::string gUserPipeWireLatency;
}  // namespace

void setOutputEnvironment() {
    // Read before setenv(), after which the user's value and the default would look the same.
    if (const char* user = std::getenv("PIPEWIRE_LATENCY")) gUserPipeWireLatency = user;
    ::setenv("PIPEWIRE_LATENCY", JackStream::kPipeWireLatency, 0);
}

const std::string& userPipeWireLatency() { return gUserPipeWireLatency; }

// Null from a back end's open() moves on silently; a SoundError is kept and handed to the ALSA or
// PipeWire stream that does open. `sampleRate` reaches only ALSA.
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
        if (auto pipeWire = PipeWireStream::open()) {
            pipeWire->setPassedOver(jackRefusal);
            return pipeWire;
        }
    } catch (const SoundError& e) {
        pipeWireRefusal = e.what();
    }
    try {
        auto alsa = std::make_unique<AlsaStream>(sampleRate);
        alsa->setPassedOver(jackRefusal + (jackRefusal.empty() || pipeWireRefusal.empty() ? "" : " ") + pipeWireRefusal);
        return alsa;
    } catch (const SoundError& e) {
        std::string message = e.what();
        // Quoted from the latest refusal back to the first, after ALSA's own.
        for (const std::string* refusal : {&pipeWireRefusal, &jackRefusal})
            if (!refusal->empty()) message += " " + *refusal;
        throw SoundError(message);
    }
}

}  // namespace turnova::sound
