#include "platform/sound/sample_memory.h"

#include <sys/mman.h>

#include <utility>

namespace turnova::sound {

namespace {

// Below one huge page (2 MiB on x86-64 and arm64) the advice could not help.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

SampleMemory SampleMemory::map(std::size_t bytes) {
    if (bytes == 0) return {};
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return {};
    // Only advice: where transparent huge pages are off, the mapping works with small pages.
    if (bytes >= kHugePageBytes) (void)::madvise(data, bytes, MADV_HUGEPAGE);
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
