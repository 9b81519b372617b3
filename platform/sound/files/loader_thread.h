#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/files/wave_loader.h"

namespace turnova::sound {

// The thread that decodes the samples of opened files, one piece of each load in turn, so that
// play starts on the first piece and no load waits behind another. It runs at normal priority,
// and rests after each piece for as long as the piece took, so that a load of gigabytes leaves
// the machine to the sound.
class LoaderThread {
public:
    LoaderThread() = default;
    // Stops at the end of the piece under way (loads still running are left where they are) and joins.
    ~LoaderThread();
    LoaderThread(const LoaderThread&) = delete;
    LoaderThread& operator=(const LoaderThread&) = delete;

    // Event thread only. Decodes `decoder`'s file from now on; starts the thread the first time.
    // Ignored once stop() was called.
    void add(std::unique_ptr<SampleDecoder> decoder);
    // Any thread but the audio thread. Every load ends where it is, at the end of the piece under
    // way: the end of the program, whose fade and drain must not share the machine with a load.
    void stop();
    // Any thread; wait-free. Bytes of sample memory that the loads under way have yet to write.
    std::int64_t bytesToGo() const noexcept { return bytesToGo_.load(std::memory_order_relaxed); }
    // Event thread only. The messages of the loads that failed part-way since the last call, each
    // naming the file and the reason.
    std::vector<std::string> takeFailures();
    // Any thread but the audio thread: waits until no load is under way, at most `within`;
    // whether none is. For tests and benchmarks.
    bool waitUntilIdle(std::chrono::milliseconds within);

    static_assert(std::atomic<std::int64_t>::is_always_lock_free);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<SampleDecoder>> incoming_;  // guarded by mutex_
    std::vector<std::string> failures_;                     // guarded by mutex_
    bool stopping_ = false;                                 // guarded by mutex_
    bool idle_ = true;                                      // guarded by mutex_
    std::atomic<std::int64_t> bytesToGo_{0};                // bytes
    std::thread thread_;                                    // event thread's own
};

}  // namespace turnova::sound
