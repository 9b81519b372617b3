#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/interfaces/sound_buffer.h"

namespace turnova::sound {

// A sound call that could not be done. The message names the file or device and the reason.
class SoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device object on the default output, from which buffers are made.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    // Event thread only; returns as soon as the file's header has been read and checked. The
    // samples load behind it (see SoundBuffer::loading()), or come from a buffer of the same
    // unchanged file, whole or still loading. Throws SoundError (naming the file and the reason)
    // when the file cannot be used; nothing is created then. Every buffer has frequency, volume
    // and pan control and plays the file in its own format: there is nothing to ask for.
    virtual std::shared_ptr<SoundBuffer> createBufferFromFile(const std::string& path) = 0;
};

// The output side as a whole: every device it opens shares one output stream and one mixer.
class SoundSystem {
public:
    virtual ~SoundSystem() = default;

    // Event thread only. A device on the system's one output; it opens even while there is no
    // output (its buffers play once one comes), so it does not fail.
    virtual std::shared_ptr<SoundDevice> openDevice() = 0;
    // Event thread only. The whole output fades to silence over a few milliseconds and stays
    // silent: the end of the program. Buffers stay valid; loads under way stop where they are.
    virtual void fadeOutAll() = 0;
    // Event thread only. Frees the samples of released buffers that the audio thread may have
    // been reading when they went; the control loop calls it once a pass.
    virtual void freeReleased() = 0;
};

}  // namespace turnova::sound
