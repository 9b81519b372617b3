#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/output/output_stream.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace turnova::sound {

// The output as a JACK client named "turnova" with two ports, connected at start to the first
// two physical playback ports (the sound card, never another client's inputs, such as a
// recorder's), at the server's rate and period; its latency is the ports' latency range.
// Event thread only unless a member says otherwise.
class JackStream final : public OutputStream {
public:
    // The client's name asked of the server; it may add a suffix when the name is taken.
    static constexpr const char* kClientName = "turnova";
    // PipeWire's JACK library gives a client the graph's quantum unless the client asks for
    // less through PIPEWIRE_LATENCY: 128 frames at 48 kHz (2.7 ms) is the period the scratch
    // goal of 5 ms from mouse to sound is set at. A value the user set is kept.
    static constexpr const char* kPipeWireLatency = "128/48000";

    // Null when no JACK server runs (none is started). At the server's rate. Throws SoundError
    // when one runs but the client cannot be made.
    static std::unique_ptr<JackStream> open();
    ~JackStream() override;

    void start(std::shared_ptr<Mixer> mixer) override;
    bool active() const override;

private:
    JackStream() = default;
    void describe();

    // The server's callbacks: the process one on JACK's real-time thread, the others on its
    // notification thread.
    friend struct JackCallbacks;

    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 2> ports_{};
    std::array<std::string, 2> portNames_;  // the ports' full names
    std::vector<std::string> connectedTo_;   // the physical ports they are connected to
    jack_port_t* firstPlayback_ = nullptr;     // the first physical playback port, if any
    std::atomic<std::uint32_t> playbackLatencyFrames_{0};  // its playback latency, per the server
    bool onPipeWire_ = false;
    bool activated_ = false;
    std::atomic<bool> shutDown_{false};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    // Interleaved stereo for the mixer, split to the ports after; the audio thread's own.
    std::vector<float> interleaved_ = std::vector<float>(2 * Mixer::kMaxBlockFrames);
};

}  // namespace turnova::sound
