#pragma once

#include <cstdint>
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

// Any thread. With the audio-thread checks built in, a call on the audio thread is a fault: in a
// build that aborts on it (the tests'), it aborts with a message naming `what`; in the shipped
// program it is counted, the first `what` kept, and the sound goes on (the event thread reports
// it: audioThreadFaults()). Without the checks it does nothing. Wait-free on the audio thread.
void requireNotAudioThread(const char* what);

// Any thread. What requireNotAudioThread() has counted so far: how many calls, and the first's
// name (null when none).
struct AudioThreadFaults {
    std::uint64_t count = 0;
    const char* first = nullptr;
};
AudioThreadFaults audioThreadFaults() noexcept;

// Any thread. Whether a fault aborts (in builds with the tests) or is counted (the shipped
// program); tests of the counting set it for their run.
bool audioThreadFaultsAbort() noexcept;
void setAudioThreadFaultsAbort(bool abort) noexcept;

// True when the checks are built in (TURNOVA_AUDIO_THREAD_CHECKS).
bool audioThreadChecksEnabled();

// True when allocation with operator new is trapped on the audio thread too.
bool audioThreadAllocationTrapped();

}  // namespace turnova::sound
