#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

// Event thread only (it starts and joins a thread). Empty when a thread of this process may take
// real-time scheduling (SCHED_FIFO); otherwise why not, and what would allow it, for stderr.
std::string realtimeRefusal();

// Event thread only. The ids of this process's threads as they are now, in increasing order.
std::vector<pid_t> processThreads();

// Event thread only. Gives every thread of this process that was not among `before` (taken with
// processThreads) the audio thread's lowest real-time priority, and returns how many took it.
// A sound server's ALSA plug-in moves every frame through a thread of its own: left at normal
// priority, a busy machine holds it off for tens of milliseconds and the server runs dry.
int raiseNewThreadsToAudioPriority(const std::vector<pid_t>& before);

}  // namespace turnova::sound
