#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>
#include <utility>

namespace turnova::platform {

// A memory mapping, unmapped once by whoever holds it last: it moves and is never copied. One
// thread at a time uses an owner; the memory itself may be used from any thread while the owner
// keeps it.
class MemoryMapping {
public:
    MemoryMapping() noexcept = default;
    // mmap(2) of `bytes` anywhere, with its protection, flags, descriptor and offset. Empty
    // (data() null) for 0 bytes or when the system refuses; errno then says why.
    static MemoryMapping map(std::size_t bytes, int protection, int flags, int fd = -1, off_t offset = 0) noexcept {
        if (bytes == 0) return {};
        void* data = ::mmap(nullptr, bytes, protection, flags, fd, offset);
        if (data == MAP_FAILED) return {};
        return MemoryMapping(data, bytes);
    }
    ~MemoryMapping() { reset(); }
    MemoryMapping(MemoryMapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    MemoryMapping& operator=(MemoryMapping&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;

    void* data() const noexcept { return data_; }
    std::size_t bytes() const noexcept { return bytes_; }

    // Unmaps it now; holds nothing afterwards.
    void reset() noexcept {
        if (data_) ::munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }

private:
    MemoryMapping(void* data, std::size_t bytes) noexcept : data_(data), bytes_(bytes) {}

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace turnova::platform
