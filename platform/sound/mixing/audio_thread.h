#pragma once

#include <string>

namespace turnova::sound {

// The audio thread is marked so that code which may block or allocate can refuse to run there.
// Marks the calling thread as the audio thread for the scope's lifetime. Any thread may use it;
// the mixer's render entry points open one.
class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool wasAudioThread_;
};

// Any thread; wait-free.
bool onAudioThread() noexcept;

// Any thread. With the audio-thread checks built in, aborts with a message naming `what` when
// called on the audio thread; otherwise does nothing.
void requireNotAudioThread(const char* what);

// True when the checks are built in (TURNOVA_AUDIO_THREAD_CHECKS).
bool audioThreadChecksEnabled();

// True when allocation with operator new is trapped on the audio thread too.
bool audioThreadAllocationTrapped();

}  // namespace turnova::sound
