#pragma once

#include <sndfile.h>

#include "platform/common/unique_handle.h"

namespace turnova::platform {

// A libsndfile handle, closed once with sf_close (whose 0 or error number close() returns) by
// whoever holds it last. Only what links turnova_sound_file includes this, so that libsndfile goes
// nowhere else.
class SoundFile : public UniqueHandle<SNDFILE, sf_close> {
public:
    SoundFile() noexcept = default;
    // sf_open_fd(3) on `fd` in `mode` (SFM_READ, SFM_WRITE): the header is read into, or the
    // format taken from, `info`. Empty when libsndfile refuses; sf_strerror(nullptr) says why.
    // The descriptor stays its owner's, who keeps it open for as long as this lives.
    static SoundFile openDescriptor(int fd, int mode, SF_INFO& info) noexcept {
        return SoundFile(sf_open_fd(fd, mode, &info, SF_FALSE));
    }

private:
    explicit SoundFile(SNDFILE* file) noexcept : UniqueHandle(file) {}
};

}  // namespace turnova::platform
