#include "platform/input/input_system.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/input/background_input_system.h"
#include "platform/input/libinput_gatherer.h"
#include "platform/input/window_input_system.h"
#include "platform/input/xinput2_gatherer.h"

namespace turnova::input {

namespace {

std::string fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::unique_ptr<BackgroundInputSystem> tryX11(const InputEnvironment& environment, std::string& why) {
    if (environment.display.empty()) {
        why = kNoDisplayReason;
        return nullptr;
    }
    auto hub = std::make_shared<InputHub>();
    auto gatherer = XInput2Gatherer::open(environment.display, hub, why);
    if (!gatherer) return nullptr;
    return std::make_unique<BackgroundInputSystem>("xinput2", hub, std::move(gatherer));
}

std::unique_ptr<BackgroundInputSystem> tryLibinput(const InputEnvironment& environment, std::string& why) {
    auto hub = std::make_shared<InputHub>();
    auto gatherer = LibinputGatherer::open({environment.udevSeat, environment.eventDirectory}, hub, why);
    if (!gatherer) return nullptr;
    return std::make_unique<BackgroundInputSystem>("libinput", hub, std::move(gatherer));
}

}  // namespace

InputEnvironment InputEnvironment::fromProcess() {
    InputEnvironment environment;
    environment.display = fromEnv("DISPLAY");
    environment.wayland = !fromEnv("WAYLAND_DISPLAY").empty() || fromEnv("XDG_SESSION_TYPE") == "wayland";
    // The control socket of udev's daemon: without the daemon, udev's seat never hears of a device.
    if (::access("/run/udev/control", F_OK) == 0) environment.udevSeat = "seat0";
    return environment;
}

std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput,
                                             const InputEnvironment& environment, std::ostream& log) {
    std::vector<std::string> reasons;
    auto use = [&](std::unique_ptr<BackgroundInputSystem> system) -> std::unique_ptr<InputSystem> {
        log << "turnova: ingresso: " << system->backendName() << " (" << system->description()
            << "), in secondo piano\n";
        return system;
    };
    std::string why;
    if (environment.wayland) {
        if (auto system = tryLibinput(environment, why)) return use(std::move(system));
        reasons.push_back(why);
        reasons.push_back("X11: non usato in una sessione Wayland, dove i client X non vedono il movimento del "
                          "puntatore fuori dalle proprie finestre");
    } else {
        if (auto system = tryX11(environment, why)) return use(std::move(system));
        reasons.push_back(why);
        if (auto system = tryLibinput(environment, why)) return use(std::move(system));
        reasons.push_back(why);
    }
    std::string joined;
    for (const auto& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
    auto system = std::make_unique<WindowInputSystem>(std::move(windowInput), joined);
    log << "turnova: ingresso: finestra (solo mentre la finestra ha il fuoco)\n" << system->fallbackNotice() << "\n";
    return system;
}

std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput) {
    return openInputSystem(std::move(windowInput), InputEnvironment::fromProcess(), std::cerr);
}

}  // namespace turnova::input
