#include "platform/sound/output/realtime_thread.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/sound/realtime/audio_thread.h"

namespace turnova::sound {

std::string realtimeRefusal() {
    requireNotAudioThread("realtimeRefusal");
    // Asked of a thread of its own that ends at once, so that no thread of the program's keeps
    // a priority it was not meant to have. The lowest real-time priority is the one the output threads take.
    int refused = 0;
    std::thread probe([&refused] {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
    });
    probe.join();
    if (refused == 0) return {};
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    return std::string("SCHED_FIFO rifiutato (") + std::strerror(refused) + ", RLIMIT_RTPRIO " +
           (limit.rlim_cur == RLIM_INFINITY ? std::string("illimitato") : std::to_string(limit.rlim_cur)) +
           "); lo permette un limite rtprio per l'utente in /etc/security/limits.d (come per il gruppo audio)";
}

std::vector<pid_t> processThreads() {
    requireNotAudioThread("processThreads");
    std::vector<pid_t> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* entry = ::readdir(tasks))
        if (const long id = std::strtol(entry->d_name, nullptr, 10); id > 0) ids.push_back(static_cast<pid_t>(id));
    ::closedir(tasks);
    std::sort(ids.begin(), ids.end());
    return ids;
}

int raiseNewThreadsToAudioPriority(const std::vector<pid_t>& before) {
    requireNotAudioThread("raiseNewThreadsToAudioPriority");
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    int raised = 0;
    for (const pid_t id : processThreads()) {
        if (std::binary_search(before.begin(), before.end(), id)) continue;
        // One already real-time, as the stream's own callback thread is, keeps what it has.
        if (const int policy = ::sched_getscheduler(id); policy == SCHED_FIFO || policy == SCHED_RR) continue;
        // A thread that has just ended is no reason to fail: ESRCH is left alone like any refusal.
        if (::sched_setscheduler(id, SCHED_FIFO, &lowest) == 0) ++raised;
    }
    return raised;
}

}  // namespace turnova::sound
