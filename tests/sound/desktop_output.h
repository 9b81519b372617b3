#pragma once

#include "platform/sound/output/output_stream.h"
#include "tests/support/sound_server.h"

namespace turnova::sound {

// The output the program opens on a private server's stack when no JACK server runs: where a
// PipeWire daemon answers, a stream of its own, which it prefers to ALSA's default device; on
// PulseAudio, ALSA's default device played by the server.
inline OutputKind desktopOutputOn(const test::SoundServer& server) {
    return server.stack() == test::SoundServer::Stack::PipeWire ? OutputKind::PipeWire : OutputKind::SoundServer;
}

}  // namespace turnova::sound
