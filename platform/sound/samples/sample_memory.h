#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/common/memory_mapping.h"

namespace turnova::sound {

// The memory that holds one file's samples: an anonymous mapping of its own, so that a file of
// gigabytes goes back to the system the moment it is freed. Where the system allows it, its pages
// are locked in memory as they are first touched, so that a page of a playing file is never
// written out and faulted back in on the audio thread.
// Move-only; the mapping is released with its last owner. Event thread only (the samples themselves
// may be read from any thread while their owner keeps them).
class SampleMemory {
public:
    SampleMemory() = default;
    // Maps `bytes` (0 maps nothing). Returns an empty memory (data() null) when the system
    // refuses; errno then says why.
    static SampleMemory map(std::size_t bytes);

    void* data() const { return mapping_.data(); }
    std::size_t bytes() const { return mapping_.bytes(); }

private:
    explicit SampleMemory(platform::MemoryMapping mapping) : mapping_(std::move(mapping)) {}

    platform::MemoryMapping mapping_;
};

// Any thread. Empty where sample memory of any size can be locked; otherwise, for stderr at the
// start, how much can be and how to allow more.
std::string memoryLockNotice();

}  // namespace turnova::sound
