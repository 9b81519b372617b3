/*
 * Hands out devices that all share the one WindowInput given at construction, so motion taken by
 * one mouse is gone for any other made here.
 */
#include "platform/input/window_input_system.h"

#include "platform/input/window_devices.h"

namespace turnova::input {

WindowInputSystem::WindowInputSystem(std::shared_ptr<WindowInput> windowInput, std::string notice)
    : windowInput_(std::move(windowInput)), notice_(std::move(notice)) {}

std::unique_ptr<MouseDevice> WindowInputSystem::createMouse() { return std::make_unique<WindowMouse>(windowInput_); }

std::unique_ptr<KeyboardDevice> WindowInputSystem::createKeyboard() {
    return std::make_unique<WindowKeyboard>(windowInput_);
}

}  // namespace turnova::input
