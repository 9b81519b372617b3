#include "platform/sound/files/sample_memory.h"

#include <sys/mman.h>

#include <utility>

namespace turnova::sound {

SampleMemory SampleMemory::map(std::size_t bytes) {
    if (bytes == 0) return {};
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return {};
    // Huge pages are not asked for: a huge page is cleared whole inside one
    // fault, where a kernel that is not preemptive runs nothing else on that core. On the virtual
    // machines the tests run on, 2 GiB took 13.2 s to touch in huge pages and 2.8 s in small ones.
    return SampleMemory(data, bytes);
}

SampleMemory::~SampleMemory() { release(); }

SampleMemory::SampleMemory(SampleMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

SampleMemory& SampleMemory::operator=(SampleMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void SampleMemory::release() noexcept {
    if (data_) ::munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

}  // namespace turnova::sound
