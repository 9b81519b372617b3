#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace turnova::test {

// A private JACK server on the dummy driver (no sound card; it runs its cycles on a timer) for
// one test: a unique name, so that tests side by side and a user's own server never meet; real
// time where the system grants it (-R). Stopped with SIGTERM, SIGKILL after 5 s, when the object
// is destroyed. Any thread, one at a time.
//
//     std::string why;
//     auto jack = JackServer::start(128, why);
//     if (!jack) GTEST_SKIP() << why;          // no jackd
//     jack->applyToThisProcess();                // before the first JACK call
//     JackRecorder recorder(jack->name(), why);
class JackServer {
public:
    static constexpr int kRate = 48000;  // samples per second, unless start() is given another
    static constexpr int kPlaybackPorts = 2;

    // Starts jackd with `periodFrames` frames a period and waits (up to 10 s) until a client can
    // connect. Null, with why set (and the server's last words), when it cannot; why begins with
    // "jackd is not installed" when it is missing. `synchronous` (--sync) has the server play
    // each period's output in the same cycle, one period sooner than its default. It sets
    // libjack's message functions back to the library's own: call it before the program's code
    // has put in its own. The server runs at `rate` samples per second.
    static std::unique_ptr<JackServer> start(int periodFrames, std::string& why, bool synchronous = false,
                                             int rate = kRate);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }
    int periodFrames() const { return periodFrames_; }
    // "JACK_DEFAULT_SERVER=<name>", the variable that points a client at this server.
    std::string variable() const { return "JACK_DEFAULT_SERVER=" + name_; }
    // `base` with variable() set in it.
    std::vector<std::string> environment(std::vector<std::string> base) const;
    void applyToThisProcess() const;
    // Ends the server (SIGTERM, SIGKILL after 5 s) as a user quitting it would: its clients are
    // told it is going. Not SIGKILL at once: a killed server keeps its slot in libjack's
    // registry of servers, and after eight of them no new server starts on the machine.
    void stopServer();
    // The last `bytes` of the server's own output so far.
    std::string log(std::size_t bytes = 1500) const;

private:
    JackServer() = default;

    std::unique_ptr<ChildProcess> process_;
    std::string name_;
    std::string dir_;
    int periodFrames_ = 0;
};

// A client of a JACK server that the test keeps for itself: it lists ports and connections,
// counts the server's xruns, and records two input ports into memory, each frame with the time
// of its cycle. Event thread methods unless one says otherwise; the recording runs on JACK's
// process thread.
class JackRecorder {
public:
    // Connects as "turnova-recorder" to the server `serverName`; with why set and active() false
    // when it cannot. Room for `seconds` of recording.
    JackRecorder(const std::string& serverName, std::string& why, double seconds = 30);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool active() const { return client_ != nullptr; }
    int rate() const { return rate_; }          // samples per second
    int periodFrames() const;

    // Full port names matching `pattern` (a JACK regular expression; empty: all) with the flags given.
    std::vector<std::string> ports(const std::string& pattern, unsigned long flags = 0) const;
    // The full names of the ports connected to `port`.
    std::vector<std::string> connections(const std::string& port) const;
    // Frames of playback latency JACK reports for `port` (the maximum of its range).
    std::uint32_t playbackLatency(const std::string& port) const;

    // Connects the recorder's two inputs to `left` and `right` (any earlier sources are let go)
    // and starts keeping frames; nothing kept before is lost. False with why set on failure.
    bool record(const std::string& left, const std::string& right, std::string& why);
    // Stops keeping frames.
    void stop();
    // Frames kept so far, in order; safe to read after stop().
    std::size_t frames() const { return kept_.load(std::memory_order_acquire); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    // Microseconds on JACK's clock (jack_get_time()) at which frame `i` was at the ports:
    // the start of its cycle plus its place in it.
    double timeOfFrame(std::size_t i) const;
    // Writes the frames kept as a float stereo wave file. False when it cannot.
    bool writeWave(const std::string& path) const;

    // Any thread. The server's xruns since the recorder connected.
    std::uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
    // Any thread. Now, on JACK's clock, in microseconds.
    static std::uint64_t now();

private:
    static int onProcess(std::uint32_t frames, void* self);
    static int onXrun(void* self);

    struct Cycle {
        std::size_t firstFrame;
        std::uint64_t usecs;
    };

    jack_client_t* client_ = nullptr;
    jack_port_t* inputs_[2] = {nullptr, nullptr};
    int rate_ = 0;
    std::vector<float> left_, right_;
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> kept_{0};
    std::atomic<std::size_t> cycleCount_{0};
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace turnova::test
