#include "tests/support/wayland_compositor.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/environment.h"
#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// How long weston may take to offer its socket and open its X window, and to end when asked.
constexpr auto kReadyWithin = 10s;
constexpr auto kEndWithin = 5s;

// Weston 10 names its software renderer with --use-pixman; later releases with --renderer,
// keeping the old option only for a while.
std::string pixmanOption(const std::vector<std::string>& environment) {
    int status = 0;
    const std::string help = captureOutput({"weston", "--help"}, environment, status);
    return help.find("--renderer") != std::string::npos ? "--renderer=pixman" : "--use-pixman";
}

}  // namespace

std::unique_ptr<WaylandCompositor> WaylandCompositor::start(const std::vector<std::string>& xEnvironment, int width,
                                                            int height, int scale, std::string& why) {
    if (!inPath("weston")) {
        why = "weston is not installed (the weston package)";
        return nullptr;
    }
    std::unique_ptr<WaylandCompositor> c(new WaylandCompositor);
    char dirTemplate[] = "/tmp/turnova-weston-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        why = "cannot make weston's runtime folder";
        return nullptr;
    }
    c->runtimeDir_ = dirTemplate;
    ::chmod(c->runtimeDir_.c_str(), 0700);  // as the XDG base directory rules ask
    c->socket_ = "turnova-wayland";
    c->logPath_ = c->runtimeDir_ + "/weston.log";
    const std::string config = c->runtimeDir_ + "/weston.ini";
    // No animation: a closed box fading out over the window would hide it from the test's eyes.
    std::ofstream(config) << "[core]\nidle-time=0\n[shell]\npanel-position=none\nanimation=none\n"
                             "close-animation=none\nstartup-animation=none\nfocus-animation=none\n";

    std::vector<std::string> environment = xEnvironment;
    setVariable(environment, "XDG_RUNTIME_DIR=" + c->runtimeDir_);
    c->process_ = ChildProcess::start({"weston", "--config=" + config, "--backend=x11-backend.so",
                                       pixmanOption(environment), "--width=" + std::to_string(width),
                                       "--height=" + std::to_string(height), "--scale=" + std::to_string(scale),
                                       "--socket=" + c->socket_},
                                      environment, c->runtimeDir_, c->logPath_, why);
    if (!c->process_) {
        why = "weston: " + why;
        return nullptr;
    }
    const bool ready = waitUntil(
        [&] {
            if (!c->process_->running()) return true;
            struct stat st {};
            if (::stat((c->runtimeDir_ + "/" + c->socket_).c_str(), &st) != 0) return false;
            int status = 0;
            const std::string found =
                captureOutput({"xdotool", "search", "--class", "Weston Compositor"}, xEnvironment, status);
            c->xWindow_ = found.substr(0, found.find('\n'));
            return status == 0 && !c->xWindow_.empty();
        },
        kReadyWithin, 50ms);
    if (!ready || !c->process_->running() || c->xWindow_.empty()) {
        why = "weston did not come up within 10 s; its output:\n" + c->log();
        return nullptr;
    }
    return c;
}

WaylandCompositor::~WaylandCompositor() {
    if (process_) process_->stop(SIGTERM, kEndWithin);
    std::error_code ignored;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ignored);
}

std::vector<std::string> WaylandCompositor::clientEnvironment(std::vector<std::string> base) const {
    unsetVariable(base, "DISPLAY");
    // A path rather than a name: the client's XDG_RUNTIME_DIR stays its sound server's.
    setVariable(base, "WAYLAND_DISPLAY=" + runtimeDir_ + "/" + socket_);
    return base;
}

void WaylandCompositor::kill() {
    if (process_) process_->kill();
}

}  // namespace turnova::test
