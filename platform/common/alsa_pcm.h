#pragma once

#include <alsa/asoundlib.h>

#include "platform/common/unique_handle.h"

namespace turnova::platform {

// An ALSA PCM handle, closed once with snd_pcm_close (what it still queues is dropped; close()
// returns 0 or ALSA's negative error) by whoever holds it last. Only what links turnova_alsa_pcm
// includes this, so that alsa-lib goes nowhere else.
class AlsaPcm : public UniqueHandle<snd_pcm_t, snd_pcm_close> {
public:
    AlsaPcm() noexcept = default;
    // snd_pcm_open(3) of `name`, closing what it held before: 0, or ALSA's negative error, after
    // which it holds nothing.
    int open(const char* name, snd_pcm_stream_t stream, int mode) noexcept {
        close();
        snd_pcm_t* pcm = nullptr;
        const int rc = snd_pcm_open(&pcm, name, stream, mode);
        if (rc == 0) *this = AlsaPcm(pcm);
        return rc;
    }

private:
    explicit AlsaPcm(snd_pcm_t* pcm) noexcept : UniqueHandle(pcm) {}
};

}  // namespace turnova::platform
