// What the control loop does on every pass to read the input: acquire and read the mouse, then
// the keyboard; beside a mutex-guarded copy of the same state (the plain way) and the floor (the
// atomic exchanges the reads need, alone). A writer thread on another core feeds each arm as a
// background source does: at 1 kHz, as a fast mouse reports, and as fast as it can. Built, not
// run by ctest; exits 1 when a target is missed, 2 when the figures could not be taken.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_report.h"
#include "platform/input/hub_devices.h"
#include "platform/input/window_input_system.h"

using namespace turnova;
using namespace turnova::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 9;            // of every arm per figure, taking turns
constexpr int kReadsPerRun = 100000;
// A fast gaming mouse reports 1000 times a second; an ordinary one 125.
constexpr auto kMousePeriod = std::chrono::microseconds(1000);
constexpr double kReadTargetNs = 1000.0;  // a read with the realistic writer, median
constexpr int kEscapeEvery = 64;          // writes between two changes of Escape

// One way of keeping what a gathering thread saw for the control loop to read.
class InputArm {
public:
    virtual ~InputArm() = default;
    // Gathering thread.
    virtual void write(int i) = 0;
    // Reading thread: what one pass of the control loop reads.
    virtual void read() = 0;
};

class Ours final : public InputArm {
public:
    Ours() : hub_(std::make_shared<input::InputHub>()), mouse_(hub_), keyboard_(hub_) {}
    void write(int i) override {
        hub_->addMotion(1, 0, 0);
        if (i % kEscapeEvery == 0) hub_->setEscape(i % (2 * kEscapeEvery) == 0, i % (2 * kEscapeEvery) == 0);
    }
    void read() override {
        mouse_.acquire();
        mouse_.readState(m_);
        keyboard_.acquire();
        keyboard_.readState(k_);
        asm volatile("" : : "r"(&m_), "r"(&k_) : "memory");
    }

private:
    std::shared_ptr<input::InputHub> hub_;
    input::HubMouse mouse_;
    input::HubKeyboard keyboard_;
    input::MouseState m_;
    input::KeyState k_;
};

// The plain way: the same motion, buttons and Escape under one lock.
class LockedCopy final : public InputArm {
public:
    void write(int i) override {
        std::lock_guard<std::mutex> hold(lock_);
        x_ += 1;
        if (i % kEscapeEvery == 0) {
            escape_ = i % (2 * kEscapeEvery) == 0;
            pressed_ = pressed_ || escape_;
        }
    }
    void read() override {
        std::int64_t x;
        bool escape, pressed;
        {
            std::lock_guard<std::mutex> hold(lock_);
            x = x_;
            x_ = 0;
            escape = escape_;
            pressed = pressed_;
            pressed_ = false;
            buttons_ = buttons_;
        }
        asm volatile("" : : "r"(x), "r"(escape), "r"(pressed) : "memory");
    }

private:
    std::mutex lock_;
    std::int64_t x_ = 0;
    std::uint8_t buttons_ = 0;
    bool escape_ = false, pressed_ = false;
};

// The least a read can cost: motion since the last read and an Escape press since the last
// read, each one atomic exchange on a cache line of its own.
class Floor final : public InputArm {
public:
    void write(int i) override {
        motion_.fetch_add(1, std::memory_order_release);
        if (i % kEscapeEvery == 0) pressed_.store(true, std::memory_order_release);
    }
    void read() override {
        const std::int64_t x = motion_.exchange(0, std::memory_order_acquire);
        const bool pressed = pressed_.exchange(false, std::memory_order_acquire);
        asm volatile("" : : "r"(x), "r"(pressed) : "memory");
    }

private:
    alignas(64) std::atomic<std::int64_t> motion_{0};
    alignas(64) std::atomic<bool> pressed_{false};
};

// The window back end: the window and the control loop share the event thread.
class Window final : public InputArm {
public:
    Window() : window_(std::make_shared<input::WindowInput>()), system_(window_, "benchmark"),
               mouse_(system_.createMouse()), keyboard_(system_.createKeyboard()) {}
    void write(int) override {}
    void read() override {
        window_->addMotion(1, 0);
        mouse_->acquire();
        mouse_->readState(m_);
        keyboard_->acquire();
        keyboard_->readState(k_);
        asm volatile("" : : "r"(&m_), "r"(&k_) : "memory");
    }

private:
    std::shared_ptr<input::WindowInput> window_;
    input::WindowInputSystem system_;
    std::unique_ptr<input::MouseDevice> mouse_;
    std::unique_ptr<input::KeyboardDevice> keyboard_;
    input::MouseState m_;
    input::KeyState k_;
};

// The same fields as plain memory on one thread: the floor of the window back end.
class PlainFields final : public InputArm {
public:
    void write(int) override {}
    void read() override {
        x_ += 1;
        const std::int32_t x = x_;
        x_ = 0;
        asm volatile("" : : "r"(x), "r"(escape_) : "memory");
    }

private:
    std::int32_t x_ = 0;
    bool escape_ = false;
};

enum class Writer { None, Mouse, FullSpeed };

struct Arm {
    std::string name;
    std::function<std::unique_ptr<InputArm>()> make;
};

// Nanoseconds per read, over one run, with the writer (if any) on `writerCpu`.
double runOnce(const Arm& arm, Writer writer, int writerCpu, bool& pinned) {
    auto a = arm.make();
    std::atomic<bool> stop{false}, started{false};
    std::thread feeder;
    if (writer != Writer::None) {
        feeder = std::thread([&] {
            pinned = pinThreadTo(writerCpu) && pinned;
            started.store(true);
            auto next = Clock::now();
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                a->write(i);
                if (writer == Writer::Mouse) {
                    next += kMousePeriod;
                    std::this_thread::sleep_until(next);
                }
            }
        });
        while (!started.load()) std::this_thread::yield();
    }
    const auto begin = Clock::now();
    for (int i = 0; i < kReadsPerRun; ++i) a->read();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / kReadsPerRun;
    stop.store(true);
    if (feeder.joinable()) feeder.join();
    return ns;
}

}  // namespace

int main() {
    const int cpu = pinToOneCore();
    if (cpu < 0) {
        std::fprintf(stderr, "input_bench: cannot pin to one core: %s\n", std::strerror(errno));
        return 2;
    }
    const int writerCpu = anotherCpu(cpu);
    if (writerCpu < 0) {
        std::fprintf(stderr, "input_bench: one CPU only: the writer needs a core of its own\n");
        return 2;
    }
    std::printf("input_bench: the reading thread on CPU %d, the writing thread (the gathering side) on CPU %d; "
                "%d runs of %d reads per arm, the arms taking turns\n\n",
                cpu, writerCpu, kRuns, kReadsPerRun);
    const std::vector<Arm> background = {{"ours (background source devices)", [] { return std::make_unique<Ours>(); }},
                                         {"one mutex around the same state", [] { return std::make_unique<LockedCopy>(); }},
                                         {"floor: two atomic exchanges", [] { return std::make_unique<Floor>(); }}};
    const std::vector<Arm> window = {{"ours (window back end)", [] { return std::make_unique<Window>(); }},
                                     {"floor: the same fields as plain memory", [] { return std::make_unique<PlainFields>(); }}};
    struct Work {
        std::string figure;
        const std::vector<Arm>* arms;
        Writer writer;
        bool judged;
    };
    const std::vector<Work> works = {
        {"input read, a writer at 1 kHz (a fast mouse) on another core (ns per read of mouse and keyboard)", &background,
         Writer::Mouse, true},
        {"input read, a writer at full speed on another core (ns per read)", &background, Writer::FullSpeed, false},
        {"input read, the window back end, no other thread (ns per read)", &window, Writer::None, false},
    };
    Report report("input_bench");
    bool pinned = true;
    for (const Work& w : works) {
        std::vector<std::vector<double>> runs(w.arms->size());
        for (int r = 0; r < kRuns; ++r)
            for (std::size_t k = 0; k < w.arms->size(); ++k) {
                const std::size_t a = (k + static_cast<std::size_t>(r)) % w.arms->size();
                runs[a].push_back(runOnce((*w.arms)[a], w.writer, writerCpu, pinned));
            }
        const Spread ours = spreadOf(runs[0]);
        for (std::size_t a = 0; a < w.arms->size(); ++a) {
            Row row(w.figure, (*w.arms)[a].name);
            row.value = spreadOf(runs[a]);
            if (a == 0 && w.judged) {
                row.target = format("<= %.0f", kReadTargetNs);
                row.verdict = ours.median <= kReadTargetNs ? Verdict::Met : Verdict::Missed;
            }
            if (a > 0) row.ratio = format("%.2fx", ours.median / row.value.median);
            report.add(row);
        }
    }
    if (!pinned) {
        std::fprintf(stderr, "input_bench: cannot pin the writer to CPU %d: %s\n", writerCpu, std::strerror(errno));
        return 2;
    }
    if (!report.finish()) return 2;
    return report.missed() ? 1 : 0;
}
