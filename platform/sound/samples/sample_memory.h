#pragma once

#include <cstddef>
#include <string>

namespace turnova::sound {

// The memory that holds one file's samples: an anonymous mapping of its own, so that a file of
// gigabytes goes back to the system the moment it is freed. Where the system allows it, its pages
// are locked in memory as they are first touched, so that a page of a playing file is never
// written out and faulted back in on the audio thread.
// Move-only; the mapping is released at destruction. Event thread only (the samples themselves
// may be read from any thread while their owner keeps them).
class SampleMemory {
public:
    SampleMemory() = default;
    // Maps `bytes` (0 maps nothing). Returns an empty memory (data() null) when the system
    // refuses; errno then says why.
    static SampleMemory map(std::size_t bytes);

    ~SampleMemory();
    SampleMemory(SampleMemory&& other) noexcept;
    SampleMemory& operator=(SampleMemory&& other) noexcept;
    SampleMemory(const SampleMemory&) = delete;
    SampleMemory& operator=(const SampleMemory&) = delete;

    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }

private:
    SampleMemory(void* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
    void release() noexcept;

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Any thread. Empty where sample memory of any size can be locked; otherwise, for stderr at the
// start, how much can be and how to allow more.
std::string memoryLockNotice();

}  // namespace turnova::sound
