#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/sound/sound_buffer.h"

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

    // Event thread only. Reads the whole file into memory. Throws SoundError (naming the file
    // and the reason) when the file cannot be used; nothing is created then.
    virtual std::shared_ptr<SoundBuffer> createBufferFromFile(const std::string& path,
                                                              const BufferDescription& description,
                                                              const WaveFormat& format) = 0;
};

// The output side as a whole: every device it opens shares one output stream and one mixer.
class SoundSystem {
public:
    virtual ~SoundSystem() = default;

    // Event thread only. Throws SoundError naming the device and the reason.
    virtual std::shared_ptr<SoundDevice> openDevice() = 0;
    // Event thread only. Every voice falls silent at once; buffers stay valid but silent.
    virtual void silenceAll() = 0;
};

}  // namespace turnova::sound
