#pragma once

#include <memory>
#include <string>

#include "platform/input/event_gatherer.h"
#include "platform/interfaces/input_device.h"
#include "platform/input/input_hub.h"

namespace turnova::input {

// An input system fed by a gathering thread: its devices work whichever window has the focus.
// Event thread only. Devices may outlive it; they then read as still, with no key down.
class BackgroundInputSystem final : public InputSystem {
public:
    // The gatherer must already be writing into hub.
    BackgroundInputSystem(std::string name, std::shared_ptr<InputHub> hub, std::unique_ptr<EventGatherer> gatherer);
    ~BackgroundInputSystem() override;

    std::unique_ptr<MouseDevice> createMouse() override;
    std::unique_ptr<KeyboardDevice> createKeyboard() override;
    std::string backendName() const override { return name_; }
    std::string fallbackNotice() const override { return {}; }
    std::string description() const { return gatherer_->description(); }

private:
    std::string name_;
    std::shared_ptr<InputHub> hub_;
    std::unique_ptr<EventGatherer> gatherer_;
};

}  // namespace turnova::input
