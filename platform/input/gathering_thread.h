#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/common/file_descriptor.h"

namespace turnova::input {

// A back end's gathering thread and the eventfd that asks it to stop. The loop runs on that
// thread alone; it waits (poll) on wakeFd beside its own descriptors and returns as soon as
// wakeFd is readable, and it may return before that (its source gone).
class GatheringThread {
public:
    using Loop = std::function<void(int wakeFd)>;

    // Makes the eventfd and starts loop on a thread of its own. Null, with why set (in the
    // user's words), when the eventfd cannot be made. Owner's thread.
    static std::unique_ptr<GatheringThread> start(Loop loop, std::string& why);
    // Wakes the loop and joins its thread, then closes the eventfd. Owner's thread.
    ~GatheringThread();

    GatheringThread(const GatheringThread&) = delete;
    GatheringThread& operator=(const GatheringThread&) = delete;

private:
    explicit GatheringThread(platform::FileDescriptor wakeFd) : wakeFd_(std::move(wakeFd)) {}

    platform::FileDescriptor wakeFd_;
    std::thread thread_;
};

}  // namespace turnova::input
