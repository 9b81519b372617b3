#include "platform/sound/recording/set_recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/common/file_descriptor.h"
#include "platform/common/sound_file.h"
#include "platform/common/system_reason.h"
#include "platform/sound/realtime/audio_thread.h"

namespace turnova::sound {

namespace {

// Frames the writer hands to libsndfile at a time.
constexpr std::size_t kChunkFrames = 4096;
// Longest name strftime may make of a pattern.
constexpr std::size_t kLongestName = 4096;

// The recording never overwrites a file (it creates its own with O_EXCL): that refusal is its
// own; the rest are the system's.
std::string writeReason(int error) {
    return error == EEXIST ? "il file esiste già e la registrazione non lo sovrascrive"
                           : platform::systemReason(error, platform::Doing::WritingFile);
}

std::string refusalOf(const std::string& path, const std::string& reason) {
    return "Impossibile registrare in \"" + path + "\": " + reason + ".";
}

}  // namespace

struct SetRecording::File {
    platform::FileDescriptor fd;
    platform::SoundFile sound;  // after fd, so that it closes first: libsndfile writes through fd
};

std::string SetRecording::expandName(const std::string& pattern, std::time_t now) {
    std::string from = pattern;
    if (from.rfind("~/", 0) == 0)
        if (const char* home = std::getenv("HOME"); home && *home) from = home + from.substr(1);
    std::tm local{};
    localtime_r(&now, &local);
    std::vector<char> name(kLongestName);
    // strftime makes 0 of both an empty result and one too long; a pattern of its own never
    // expands to nothing, so an empty result is too long.
    const std::size_t n = from.empty() ? 0 : std::strftime(name.data(), name.size(), from.c_str(), &local);
    if (n == 0) throw RecordingError(refusalOf(pattern, "il nome del file è vuoto o troppo lungo"));
    return std::string(name.data(), n);
}

std::string SetRecording::refusal(const std::string& path, int error) { return refusalOf(path, writeReason(error)); }

SetRecording::SetRecording(const std::string& path, int sampleRate)
    : path_(path), sampleRate_(sampleRate), ring_(std::make_shared<RecordingRing>(kRingFrames)),
      file_(std::make_unique<File>()) {
    requireNotAudioThread("SetRecording::SetRecording");
    // O_EXCL: a file that appears between the check at start and now is not overwritten either.
    file_->fd.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file_->fd.valid()) throw RecordingError(refusal(path_, errno));
    SF_INFO info{};
    info.samplerate = sampleRate_;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    file_->sound = platform::SoundFile::openDescriptor(file_->fd.get(), SFM_WRITE, info);
    if (!file_->sound.get()) {
        const std::string theirs = sf_strerror(nullptr);
        file_->fd.close();
        ::unlink(path_.c_str());
        throw RecordingError(refusalOf(path_, "libsndfile non lo crea (" + theirs + ")"));
    }
    // RIFF (with the extensible format tag) while the file stays below 4 GiB, which every
    // program reads; RF64 past it.
    sf_command(file_->sound.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    try {
        writer_ = std::thread([this] { write(); });
    } catch (const std::system_error& error) {
        // No writer, no recording: the empty file goes, as for a file libsndfile would not make.
        file_->sound = {};
        file_->fd.close();
        ::unlink(path_.c_str());
        throw RecordingError(refusalOf(path_, std::string("nessun thread per scriverlo (") + error.what() + ")"));
    }
}

SetRecording::~SetRecording() { finish(); }

void SetRecording::fail(const std::string& reason) {
    const std::lock_guard<std::mutex> lock(failureLock_);
    if (!failure_)
        failure_ = "La registrazione in \"" + path_ + "\" si è fermata: " + reason +
                   ". Il file tiene quello che è stato scritto fin lì; i deck continuano a suonare.";
}

std::optional<std::string> SetRecording::takeFailure() {
    const std::lock_guard<std::mutex> lock(failureLock_);
    if (!failure_ || failureTaken_) return std::nullopt;
    failureTaken_ = true;
    return failure_;
}

void SetRecording::write() {
    std::vector<float> chunk(2 * kChunkFrames);
    bool failed = false;
    auto headerMadeTrue = std::chrono::steady_clock::now();
    for (;;) {
        // Read before the ring is emptied: whatever was in it when finish() was asked is written.
        const bool last = stopping_.load(std::memory_order_acquire);
        while (const std::size_t n = ring_->pop(chunk.data(), kChunkFrames)) {
            if (failed) continue;
            errno = 0;
            const sf_count_t put = sf_writef_float(file_->sound.get(), chunk.data(), static_cast<sf_count_t>(n));
            if (put != static_cast<sf_count_t>(n)) {
                const int error = errno;
                fail(error ? writeReason(error) : std::string("libsndfile non scrive (") + sf_strerror(file_->sound.get()) + ")");
                failed = true;
                continue;
            }
            written_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
        }
        const auto now = std::chrono::steady_clock::now();
        // At the end finish() makes the header true and syncs, once.
        if (!failed && !last && now - headerMadeTrue >= kHeaderEvery) {
            // The sizes in the header as far as the data goes, then on the disk: what a crash
            // leaves is a file that reads.
            sf_command(file_->sound.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
            if (::fdatasync(file_->fd.get()) != 0 && errno != EINVAL) {
                fail(writeReason(errno));
                failed = true;
            }
            headerMadeTrue = now;
        }
        if (last) return;
        std::this_thread::sleep_for(kPollEvery);
    }
}

void SetRecording::finish() {
    if (!file_ || !file_->fd.valid()) return;
    stopping_.store(true, std::memory_order_release);
    if (writer_.joinable()) writer_.join();
    if (file_->sound.close() != 0) fail(std::string("libsndfile non chiude il file (") + sf_strerror(nullptr) + ")");
    if (::fsync(file_->fd.get()) != 0 && errno != EINVAL) fail(writeReason(errno));
    // A file system that writes late (NFS) may report the last write's failure only here.
    if (const int error = file_->fd.close(); error != 0) fail(writeReason(error));
}

}  // namespace turnova::sound
