#pragma once

#include <memory>

#include "platform/interfaces/input_device.h"
#include "platform/input/input_hub.h"

namespace turnova::input {

// The mouse and keyboard of a background back end: they read what its gathering thread left in
// the hub. Event thread only (one device is read by one thread); acquire and read are wait-free
// and make no system call. Before the first acquire a device reads as still, with no key down.
class HubMouse final : public MouseDevice {
public:
    explicit HubMouse(std::shared_ptr<InputHub> hub);
    ~HubMouse() override;
    // Starts counting motion from now; harmless when already acquired.
    void acquire() override;
    void readState(MouseState& state) override;

private:
    std::shared_ptr<InputHub> hub_;
    std::shared_ptr<InputHub::Channel> channel_;
    bool acquired_ = false;
};

class HubKeyboard final : public KeyboardDevice {
public:
    explicit HubKeyboard(std::shared_ptr<InputHub> hub);
    ~HubKeyboard() override;
    void acquire() override;
    // Escape reads as down while it is down, and also once after a press that was released
    // before this read.
    void readState(KeyState& state) override;

private:
    std::shared_ptr<InputHub> hub_;
    std::shared_ptr<InputHub::Channel> channel_;
    bool acquired_ = false;
};

}  // namespace turnova::input
