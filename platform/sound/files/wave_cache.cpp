/*
 * Looks up decoded samples through weak references, sweeping out expired entries before every
 * lookup, insertion or count.
 */
#include "platform/sound/files/wave_cache.h"

#include "platform/sound/mixing/audio_thread.h"

namespace turnova::sound {

std::shared_ptr<const WaveData> WaveCache::find(const FileIdentity& identity) {
    requireNotAudioThread("WaveCache::find");
    forgetFreed();
    const auto it = entries_.find(identity);
    return it == entries_.end() ? nullptr : it->second.lock();
}

void WaveCache::remember(const FileIdentity& identity, const std::shared_ptr<const WaveData>& wave) {
    requireNotAudioThread("WaveCache::remember");
    forgetFreed();
    // Overwrites an entry still alive under this identity, so later finds share the newer samples.
    entries_[identity] = wave;
}

std::size_t WaveCache::liveEntries() {
    forgetFreed();
    return entries_.size();
}

void WaveCache::forgetFreed() {
    // The samples are already gone, but a wave from make_shared keeps its object's storage
    // allocated until this weak reference goes.
    std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace turnova::sound
