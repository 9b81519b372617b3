#pragma once

#include <sndfile.h>

#include <utility>

namespace turnova::platform {

// A libsndfile handle, closed once by whoever holds it last: it moves and is never copied. Only
// what links turnova_sound_file includes this, so that libsndfile goes nowhere else. One thread
// at a time.
class SoundFile {
public:
    SoundFile() noexcept = default;
    // sf_open_fd(3) on `fd` in `mode` (SFM_READ, SFM_WRITE): the header is read into, or the
    // format taken from, `info`. Empty when libsndfile refuses; sf_strerror(nullptr) says why.
    // The descriptor stays its owner's, who keeps it open for as long as this lives.
    static SoundFile openDescriptor(int fd, int mode, SF_INFO& info) noexcept {
        return SoundFile(sf_open_fd(fd, mode, &info, SF_FALSE));
    }
    ~SoundFile() { close(); }
    SoundFile(SoundFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    SoundFile& operator=(SoundFile&& other) noexcept {
        if (this != &other) {
            close();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    SNDFILE* get() const noexcept { return file_; }

    // Closes it now, for a caller that wants to know how that went (a writer's last header):
    // sf_close's 0 or libsndfile's error number. Holds nothing afterwards whatever it says.
    int close() noexcept { return file_ ? sf_close(std::exchange(file_, nullptr)) : 0; }

private:
    explicit SoundFile(SNDFILE* file) noexcept : file_(file) {}

    SNDFILE* file_ = nullptr;
};

}  // namespace turnova::platform
