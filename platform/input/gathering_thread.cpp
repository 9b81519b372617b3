/*
 * Runs a back end's loop on its own thread and stops it by making an eventfd readable, which wakes
 * the loop's poll.
 */
#include "platform/input/gathering_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/input/system_reason.h"

namespace turnova::input {

std::unique_ptr<GatheringThread> GatheringThread::start(Loop loop, std::string& why) {
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        why = "impossibile avviare la raccolta degli eventi: " + systemReason(errno);
        return nullptr;
    }
    std::unique_ptr<GatheringThread> gathering(new GatheringThread(wakeFd));
    gathering->thread_ = std::thread([loop = std::move(loop), wakeFd] { loop(wakeFd); });
    return gathering;
}

GatheringThread::~GatheringThread() {
    // A counter far from its limit: the write cannot block or fail.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    // Joined before the close, or the loop could poll a closed or reused descriptor. Not joinable
    // if starting the thread threw.
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

}  // namespace turnova::input
