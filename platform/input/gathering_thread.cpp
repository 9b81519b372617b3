/*
 * Runs a caller's loop on a thread of its own and ends it through an eventfd: start makes the
 * descriptor and then the thread, and the destructor makes the descriptor readable and joins.
 */
#include "platform/input/gathering_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/input/system_reason.h"

namespace turnova::input {

std::unique_ptr<GatheringThread> GatheringThread::start(Loop loop, std::string& why) {
    platform::FileDescriptor wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd.valid()) {
        why = "impossibile avviare la raccolta degli eventi: " + systemReason(errno);
        return nullptr;
    }
    const int fd = wakeFd.get();
    std::unique_ptr<GatheringThread> gathering(new GatheringThread(std::move(wakeFd)));
    // The loop holds only the descriptor's number; it stays open throughout because the destructor
    // joins before wakeFd_ closes.
    gathering->thread_ = std::thread([loop = std::move(loop), fd] { loop(fd); });
    return gathering;
}

GatheringThread::~GatheringThread() {
    // A counter far from its limit: the write cannot block or fail.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

}  // namespace turnova::input
