/*
 * Picks, for each device asked for, which source it reads: a hub filled in the background or the
 * program's own window. Devices share the hubs and the WindowInput by shared_ptr, so they can
 * outlive the system; the destructor leaves the hubs marked as vanished for them.
 */
#include "platform/input/wayland_input_system.h"

#include "platform/input/hub_devices.h"
#include "platform/input/window_devices.h"

namespace turnova::input {

WaylandInputSystem::WaylandInputSystem(Sources sources, std::shared_ptr<WindowInput> windowInput, std::string notice)
    : sources_(std::move(sources)), windowInput_(std::move(windowInput)), notice_(std::move(notice)) {}

WaylandInputSystem::~WaylandInputSystem() {
    // Both writers go before the hubs are marked, so neither can write to a hub after its mark.
    sources_.portal.reset();
    sources_.gatherer.reset();
    if (sources_.devicesHub) sources_.devicesHub->markVanished();
    if (sources_.portalHub) sources_.portalHub->markVanished();
}

std::unique_ptr<MouseDevice> WaylandInputSystem::createMouse() {
    if (sources_.motionFromDevices) return std::make_unique<HubMouse>(sources_.devicesHub);
    return std::make_unique<WindowMouse>(windowInput_);
}

std::unique_ptr<KeyboardDevice> WaylandInputSystem::createKeyboard() {
    auto window = std::make_unique<WindowKeyboard>(windowInput_);
    // The portal wins even when escapeFromDevices is also set.
    if (sources_.portal)
        return std::make_unique<EitherKeyboard>(std::make_unique<HubKeyboard>(sources_.portalHub), std::move(window));
    if (sources_.escapeFromDevices)
        return std::make_unique<EitherKeyboard>(std::make_unique<HubKeyboard>(sources_.devicesHub), std::move(window));
    return window;
}

}  // namespace turnova::input
