#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace turnova::platform {

// A file descriptor, closed once by whoever holds it last: it moves and is never copied. One
// thread at a time uses an owner; what get() returned may be used from any thread while the owner
// keeps it.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    // Takes `fd` over; a negative one (what a failed open(2) returns) holds nothing.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes it now, for a caller that wants to know how that went: a file system may report a
    // failed write only here. 0, or the errno value. Holds nothing afterwards whatever it says:
    // Linux frees the descriptor even when close(2) fails, so it is never closed twice.
    int close() noexcept {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    }
    // Closes what it held and takes `fd` over.
    void reset(int fd = -1) noexcept {
        close();
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace turnova::platform
