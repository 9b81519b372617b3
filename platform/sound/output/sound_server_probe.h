#pragma once

#include <chrono>
#include <string>

namespace turnova::sound {

// Where ALSA's default device leads, as ALSA's own configuration says (with its hooks run: the
// PulseAudio one points the default at the server only while a server runs).
struct AlsaDefault {
    std::string type;     // the PCM type: "pulse", "pipewire", "plug", "hw", ...; empty when undefined
    std::string server;   // the server the plug-in names; empty for the client library's default
    // Whether a desktop sound server (PulseAudio, or PipeWire through either plug-in) plays it.
    bool soundServer() const { return type == "pulse" || type == "pipewire"; }
};

// Event thread only. What ALSA's default device is.
AlsaDefault inspectAlsaDefault();

// Event thread only. The rate of the sound server's default sink in samples per second, asked
// through the PulseAudio protocol (which PipeWire also answers); 0 when no server answers within
// `limit`. `server` as for AlsaDefault::server. Never starts a server.
int soundServerRate(const std::string& server, std::chrono::milliseconds limit);

}  // namespace turnova::sound
