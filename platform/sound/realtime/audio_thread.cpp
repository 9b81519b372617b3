/*
 * Marks threads doing audio work and turns a forbidden call made under that mark into an abort or
 * a count. AudioThreadScope sets the mark, requireNotAudioThread() tests it, and
 * audioThreadFaults() lets another thread read the tally. The mark is per thread; the abort choice
 * and the tally are shared by the process.
 */
#include "platform/sound/realtime/audio_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace turnova::sound {

namespace {
thread_local bool tAudioThread = false;

#ifdef TURNOVA_AUDIO_THREAD_ABORT
constexpr bool kAbortByDefault = true;
#else
constexpr bool kAbortByDefault = false;
#endif
std::atomic<bool> gAbort{kAbortByDefault};
std::atomic<std::uint64_t> gFaults{0};
std::atomic<const char*> gFirstFault{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free);
}  // namespace

// Keeping the earlier mark lets scopes nest: the end of an inner one puts back true, and the
// thread stays marked until the outermost closes.
AudioThreadScope::AudioThreadScope() noexcept : wasAudioThread_(tAudioThread) { tAudioThread = true; }

AudioThreadScope::~AudioThreadScope() { tAudioThread = wasAudioThread_; }

bool onAudioThread() noexcept { return tAudioThread; }

bool audioThreadChecksEnabled() {
#ifdef TURNOVA_AUDIO_THREAD_CHECKS
    return true;
#else
    return false;
#endif
}

bool audioThreadAllocationTrapped() {
#ifdef TURNOVA_AUDIO_THREAD_NEW
    return true;
#else
    return false;
#endif
}

void requireNotAudioThread(const char* what) {
#ifdef TURNOVA_AUDIO_THREAD_CHECKS
    if (tAudioThread) {
        if (gAbort.load(std::memory_order_relaxed)) {
            // No allocation here: the message goes straight to stderr.
            std::fputs("turnova: chiamata sul thread audio, dove può bloccare o allocare: ", stderr);
            std::fputs(what, stderr);
            std::fputc('\n', stderr);
            std::abort();
        }
        const char* none = nullptr;
        // Succeeds only while the pointer is still null, so later faults keep the first name. The
        // pointer is stored, not the text, so `what` must outlive the call, as a string literal
        // does.
        gFirstFault.compare_exchange_strong(none, what, std::memory_order_relaxed);
        // Counted after the name is set, with release: a reader whose acquire load sees this count
        // also sees a name.
        gFaults.fetch_add(1, std::memory_order_release);
    }
#else
    (void)what;
#endif
}

AudioThreadFaults audioThreadFaults() noexcept {
    const std::uint64_t count = gFaults.load(std::memory_order_acquire);
    return {count, gFirstFault.load(std::memory_order_relaxed)};
}

bool audioThreadFaultsAbort() noexcept { return gAbort.load(std::memory_order_relaxed); }

void setAudioThreadFaultsAbort(bool abort) noexcept { gAbort.store(abort, std::memory_order_relaxed); }

}  // namespace turnova::sound
