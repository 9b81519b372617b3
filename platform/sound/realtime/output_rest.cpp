#include "platform/sound/realtime/output_rest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace turnova::sound {

OutputRest::OutputRest() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

OutputRest::~OutputRest() { ::close(fd_); }

void OutputRest::wake() noexcept {
    // Pairs with the fence in beginRest(): the caller's change is seen by the stream's last look,
    // or the stream's mark is seen here.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!resting_.load(std::memory_order_relaxed)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void OutputRest::beginRest() noexcept {
    std::uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &wakes, sizeof wakes);
    resting_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace turnova::sound
