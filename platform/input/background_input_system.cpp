/*
 * Ties a gathering thread to the devices that read it: both work on one InputHub, which each
 * created device co-owns.
 */
#include "platform/input/background_input_system.h"

#include "platform/input/hub_devices.h"

namespace turnova::input {

BackgroundInputSystem::BackgroundInputSystem(std::string name, std::shared_ptr<InputHub> hub,
                                             std::unique_ptr<EventGatherer> gatherer)
    : name_(std::move(name)), hub_(std::move(hub)), gatherer_(std::move(gatherer)) {}

BackgroundInputSystem::~BackgroundInputSystem() {
    // Joined first: a thread still running could write a held button into the hub after
    // markVanished cleared it.
    gatherer_.reset();
    hub_->markVanished();
}

std::unique_ptr<MouseDevice> BackgroundInputSystem::createMouse() { return std::make_unique<HubMouse>(hub_); }

std::unique_ptr<KeyboardDevice> BackgroundInputSystem::createKeyboard() {
    return std::make_unique<HubKeyboard>(hub_);
}

}  // namespace turnova::input
