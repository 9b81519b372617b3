/*
 * Keeps one flag per thread, which scopes set and restore and the guard reads before aborting.
 */
#include "platform/sound/mixing/audio_thread.h"

#include <cstdio>
#include <cstdlib>

namespace turnova::sound {

namespace {
thread_local bool tAudioThread = false;
}

AudioThreadScope::AudioThreadScope() noexcept : wasAudioThread_(tAudioThread) { tAudioThread = true; }

// Restores instead of clearing: an inner nested scope saved true, so the thread stays marked until
// the outer one ends.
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
    // Only the calling thread's flag counts, so other threads pass during a render.
    if (tAudioThread) {
        // No allocation here: the message goes straight to stderr.
        std::fputs("turnova: chiamata sul thread audio, dove può bloccare o allocare: ", stderr);
        std::fputs(what, stderr);
        std::fputc('\n', stderr);
        std::abort();
    }
#else
    (void)what;
#endif
}

}  // namespace turnova::sound
