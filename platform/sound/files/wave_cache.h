#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include "platform/sound/samples/wave_data.h"

namespace turnova::sound {

// Which file, in which state: a file rewritten, replaced or touched since gets another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch

    static FileIdentity of(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    auto operator<=>(const FileIdentity&) const = default;
};

// The samples of every file opened and still held by some buffer, so that another buffer of
// the same unchanged file (the double voice, its restarts by the delay slider, a replay) takes
// them instead of reading and decoding the file again. Holds no samples itself: they are freed
// when the last buffer using them goes. Event thread only.
class WaveCache {
public:
    // The samples of the file in state `identity`, whole or still loading, or null (also for a
    // load that failed part-way).
    std::shared_ptr<const WaveData> find(const FileIdentity& identity);
    void remember(const FileIdentity& identity, const std::shared_ptr<const WaveData>& wave);
    // Files whose samples are still held somewhere; for tests and diagnostics.
    std::size_t liveEntries();

private:
    void forgetFreed();

    std::map<FileIdentity, std::weak_ptr<const WaveData>> entries_;
};

}  // namespace turnova::sound
