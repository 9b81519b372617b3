// What the control loop does on every pass: acquire and read the mouse, then the keyboard.
// The medians of the repetitions are the figures to hold against the 1 microsecond target.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/input/hub_devices.h"
#include "platform/input/window_input_system.h"

namespace turnova::input {
namespace {

void readBoth(MouseDevice& mouse, KeyboardDevice& keyboard, MouseState& m, KeyState& k) {
    mouse.acquire();
    mouse.readState(m);
    keyboard.acquire();
    keyboard.readState(k);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(k);
}

// The devices of the xinput2 and evdev back ends; with state.range(0) set, a gathering thread
// writes motion and Escape changes all the while, as a moving mouse would.
void BackgroundDevices(benchmark::State& state) {
    auto hub = std::make_shared<InputHub>();
    HubMouse mouse(hub);
    HubKeyboard keyboard(hub);
    std::atomic<bool> stop{false};
    std::thread gatherer;
    if (state.range(0)) {
        gatherer = std::thread([&] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                hub->addMotion(1, 0, 0);
                if (i % 64 == 0) hub->setEscape(i % 128 == 0, i % 128 == 0);
            }
        });
    }
    MouseState m;
    KeyState k;
    for (auto _ : state) readBoth(mouse, keyboard, m, k);
    stop = true;
    if (gatherer.joinable()) gatherer.join();
}
BENCHMARK(BackgroundDevices)->Arg(0)->Arg(1)->Repetitions(15)->ReportAggregatesOnly(true);

void WindowDevices(benchmark::State& state) {
    auto window = std::make_shared<WindowInput>();
    WindowInputSystem system(window, "benchmark");
    auto mouse = system.createMouse();
    auto keyboard = system.createKeyboard();
    MouseState m;
    KeyState k;
    for (auto _ : state) {
        window->addMotion(1, 0);
        readBoth(*mouse, *keyboard, m, k);
    }
}
BENCHMARK(WindowDevices)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace turnova::input

BENCHMARK_MAIN();
