#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace turnova::sound {

// Real-time scheduling for the threads that carry the output: asked of the system before a
// stream asks for it, and given to the threads a sound library starts for its stream.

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
