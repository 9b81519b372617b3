#pragma once

#include <utility>

namespace turnova::platform {

// A C library's handle, closed with `Close` once, by whoever holds it last: it moves and is never
// copied. One thread at a time uses an owner; get() is for the library's calls meanwhile.
template <typename Handle, int (*Close)(Handle*)>
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle* handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle* get() const noexcept { return handle_; }

    // Closes it now, for a caller that wants to know how that went: what `Close` returned, 0 when
    // it held nothing. Holds nothing afterwards whatever it says.
    int close() noexcept { return handle_ ? Close(std::exchange(handle_, nullptr)) : 0; }

private:
    Handle* handle_ = nullptr;
};

}  // namespace turnova::platform
