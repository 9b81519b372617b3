#include "platform/sound/output/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace turnova::sound {

namespace {

// The longest part of a line that is kept, in bytes. A handler may run on an audio thread (ALSA
// reports an underrun from inside the output thread), so lines live in fixed storage and a
// handler that finds the store busy drops its line rather than wait.
constexpr std::size_t kLineBytes = 240;

struct Store {
    std::mutex mutex;
    std::array<std::array<char, kLineBytes>, kKeptLibraryLines> lines{};
    int kept = 0;
    std::uint64_t mark = 0;
};

Store& store() {
    static Store s;
    return s;
}

// Formats the line into a scratch buffer through `write(buffer, size)`; keeps it when there is
// room and it is new since the mark.
template <typename Write>
void keep(Write write) {
    Store& s = store();
    std::unique_lock lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock() || s.kept == kKeptLibraryLines) return;
    char line[kLineBytes];
    write(line, kLineBytes);
    line[kLineBytes - 1] = '\0';
    for (std::size_t n = std::strlen(line); n > 0 && (line[n - 1] == '\n' || line[n - 1] == ' '); --n) line[n - 1] = '\0';
    for (int i = 0; i < s.kept; ++i)
        if (std::strcmp(s.lines[static_cast<std::size_t>(i)].data(), line) == 0) return;
    std::memcpy(s.lines[static_cast<std::size_t>(s.kept++)].data(), line, kLineBytes);
}

void onJackMessage(const char* text) {
    keep([text](char* line, std::size_t size) { std::snprintf(line, size, "JACK: %s", text ? text : ""); });
}

void onAlsaMessage(const char*, int, const char* function, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    keep([&](char* line, std::size_t size) {
        const int prefix = std::snprintf(line, size, "ALSA %s: ", function ? function : "");
        if (prefix >= 0 && static_cast<std::size_t>(prefix) < size)
            std::vsnprintf(line + prefix, size - static_cast<std::size_t>(prefix), format, args);
    });
    va_end(args);
}

}  // namespace

void silenceAudioLibraries() {
    // JACK calls these on the thread that meets the error: this one, or a client's threads, of
    // which none runs while no client is open.
    jack_set_error_function(&onJackMessage);
    jack_set_info_function(&onJackMessage);
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&onAlsaMessage); });
}

std::uint64_t markLibraryLines() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.kept = 0;
    return ++s.mark;
}

std::string libraryLinesSince(std::uint64_t mark) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (mark != s.mark) return {};
    std::string joined;
    for (int i = 0; i < s.kept; ++i) joined += (joined.empty() ? "" : "; ") + std::string(s.lines[static_cast<std::size_t>(i)].data());
    return joined;
}


}  // namespace turnova::sound
