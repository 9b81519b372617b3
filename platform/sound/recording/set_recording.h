#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/sound/recording/recording_ring.h"

namespace turnova::sound {

// A recording that cannot be made: the message names the file and the reason, in Italian.
class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The set as it is heard, written into a wave file: 32-bit float stereo at the output's rate,
// RIFF while it stays below 4 GiB and RF64 past it. The audio thread fills the ring (see
// Mixer::setRecording); a writer thread of this object empties it into the file and makes the
// header true at least once a second, so that a crash or a power cut leaves a readable file
// holding all but about the last second. A write that fails (a full disk) ends the writing; the
// failure is said once through takeFailure(), and the sound goes on.
class SetRecording {
public:
    // What the writer waits between two looks at an empty ring, and how often the header is
    // made true and the file synced to the disk.
    static constexpr auto kPollEvery = std::chrono::milliseconds(10);
    static constexpr auto kHeaderEvery = std::chrono::seconds(1);
    // The ring's room: what a disk may stall for before blocks are dropped, at 48 kHz.
    static constexpr std::size_t kRingFrames = std::size_t{1} << 19;  // 10.9 s

    // Any thread. The file name of `pattern` at `now`: strftime(3)'s % fields expanded in local
    // time, and a leading "~/" made the home folder. Throws RecordingError when the pattern
    // expands to nothing.
    static std::string expandName(const std::string& pattern, std::time_t now);
    // Any thread. What RecordingError says of a recording into `path` that cannot be made for
    // `error`, an errno value: EEXIST for a file that is already there, which is never recorded
    // over.
    static std::string refusal(const std::string& path, int error);

    // Event thread. Creates `path` (never one that exists: RecordingError says so, as for any
    // other reason the file cannot be made) for stereo at `sampleRate`, and starts the writer.
    SetRecording(const std::string& path, int sampleRate);
    // Event thread. finish(), if not done.
    ~SetRecording();
    SetRecording(const SetRecording&) = delete;
    SetRecording& operator=(const SetRecording&) = delete;

    // The ring the mixer fills: the writer's own end is here.
    const std::shared_ptr<RecordingRing>& ring() const { return ring_; }
    const std::string& path() const { return path_; }
    int sampleRate() const { return sampleRate_; }

    // Event thread, once the mixer no longer fills the ring. The writer writes what the ring
    // still holds, the header is made true and the file closed. Safe to call twice.
    void finish();

    // Event thread. The failure of the writing, once: the message for a box; nothing otherwise.
    std::optional<std::string> takeFailure();

    // Any thread. Frames written into the file, and frames dropped for want of room.
    std::int64_t framesWritten() const { return written_.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const { return ring_->droppedFrames(); }

private:
    struct File;
    void write();  // the writer thread
    void fail(const std::string& reason);

    std::string path_;
    int sampleRate_;
    std::shared_ptr<RecordingRing> ring_;
    std::unique_ptr<File> file_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> written_{0};
    std::mutex failureLock_;
    std::optional<std::string> failure_;  // under failureLock_
    bool failureTaken_ = false;           // event thread's own
    std::thread writer_;
};

}  // namespace turnova::sound
