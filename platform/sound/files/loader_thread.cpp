/*
 * Decodes queued files on one background thread that starts with the first add(). Callers put
 * decoders in a queue under the mutex; run() moves them to a list of its own and decodes with the
 * lock released, so add() and stop() need not wait for a piece to finish. One condition variable
 * serves both directions: new work or a stop for the loader, idleness for waitUntilIdle().
 */
#include "platform/sound/files/loader_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/sound/realtime/audio_thread.h"

namespace turnova::sound {

namespace {

// Decoding flat out, the loader held up a desktop server's graph (docs/measurements.md), so it
// rests after each piece for as long as the piece took; a piece from a slow disk rests no longer
// than this.
constexpr std::chrono::milliseconds kLongestRest{2};

}  // namespace

LoaderThread::~LoaderThread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void LoaderThread::stop() {
    requireNotAudioThread("LoaderThread::stop");
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void LoaderThread::add(std::unique_ptr<SampleDecoder> decoder) {
    requireNotAudioThread("LoaderThread::add");
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Counted before run() can take the decoder, so its subtractions cannot come first and
        // drive the total below zero.
        bytesToGo_.fetch_add(decoder->bytesToGo(), std::memory_order_relaxed);
        incoming_.push_back(std::move(decoder));
        // Cleared here rather than in run(), or a waitUntilIdle() straight after add() could still
        // see the old true.
        idle_ = false;
    }
    changed_.notify_all();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

std::vector<std::string> LoaderThread::takeFailures() {
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
}

bool LoaderThread::waitUntilIdle(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [this] { return idle_; });
}

void LoaderThread::run() {
    ::pthread_setname_np(::pthread_self(), "turnova-loader");
    std::vector<std::unique_ptr<SampleDecoder>> loads;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (loads.empty() && incoming_.empty()) {
                idle_ = true;
                changed_.notify_all();
            }
            // With loads in hand the condition already holds, so this only blocks when there is
            // nothing to decode.
            changed_.wait(lock, [&] { return stopping_ || !loads.empty() || !incoming_.empty(); });
            if (stopping_) {
                idle_ = true;
                changed_.notify_all();
                return;
            }
            for (auto& decoder : incoming_) loads.push_back(std::move(decoder));
            incoming_.clear();
        }
        // One piece of each load per round, each followed by a rest as long as it took.
        for (auto it = loads.begin(); it != loads.end();) {
            SampleDecoder& decoder = **it;
            const std::int64_t before = decoder.bytesToGo();
            const auto started = std::chrono::steady_clock::now();
            const SampleDecoder::Step step = decoder.decodePiece();
            // A piece of 0.5 ms is followed by 0.5 ms of rest, one of 30 ms by 2 ms.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::steady_clock::now() - started, kLongestRest));
            bytesToGo_.fetch_sub(before - decoder.bytesToGo(), std::memory_order_relaxed);
            if (step == SampleDecoder::Step::Failed) {
                std::lock_guard lock(mutex_);
                // The message must be taken before the erase below destroys the decoder.
                failures_.push_back(decoder.failure());
            }
            it = step == SampleDecoder::Step::More ? it + 1 : loads.erase(it);
        }
    }
}

}  // namespace turnova::sound
