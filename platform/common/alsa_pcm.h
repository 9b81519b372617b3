#pragma once

#include <alsa/asoundlib.h>

#include <utility>

namespace turnova::platform {

// An ALSA PCM handle, closed once by whoever holds it last: it moves and is never copied. Only
// what links turnova_alsa_pcm includes this, so that alsa-lib goes nowhere else. One thread at a
// time opens, moves and closes it; get() is for ALSA's calls meanwhile.
class AlsaPcm {
public:
    AlsaPcm() noexcept = default;
    // snd_pcm_open(3) of `name`, closing what it held before: 0, or ALSA's negative error, after
    // which it holds nothing.
    int open(const char* name, snd_pcm_stream_t stream, int mode) noexcept {
        close();
        snd_pcm_t* pcm = nullptr;
        const int rc = snd_pcm_open(&pcm, name, stream, mode);
        if (rc == 0) pcm_ = pcm;
        return rc;
    }
    ~AlsaPcm() { close(); }
    AlsaPcm(AlsaPcm&& other) noexcept : pcm_(std::exchange(other.pcm_, nullptr)) {}
    AlsaPcm& operator=(AlsaPcm&& other) noexcept {
        if (this != &other) {
            close();
            pcm_ = std::exchange(other.pcm_, nullptr);
        }
        return *this;
    }
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    snd_pcm_t* get() const noexcept { return pcm_; }

    // Closes it now (what it still queues is dropped): 0, or ALSA's negative error. Holds nothing
    // afterwards whatever it says.
    int close() noexcept { return pcm_ ? snd_pcm_close(std::exchange(pcm_, nullptr)) : 0; }

private:
    snd_pcm_t* pcm_ = nullptr;
};

}  // namespace turnova::platform
