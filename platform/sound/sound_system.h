#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/sound/mixing/mixer.h"
#include "platform/sound/output/output_stream.h"
#include "platform/interfaces/sound_device.h"
#include "platform/sound/files/loader_thread.h"
#include "platform/sound/recording/set_recording.h"
#include "platform/sound/files/wave_cache.h"

namespace turnova::sound {

// What MixerSoundSystem::checkOutput() found.
struct OutputCheck {
    enum class State {
        Fine,       // the stream runs (or the system is offline)
        Lost,       // the stream stopped just now; `message` says so
        StillLost,  // stopped earlier, and reopening it failed again or is not due yet
        Back,       // reopened just now; `message` says so
    };
    State state = State::Fine;
    std::string message;  // Italian, naming the device and the reason; empty for Fine and StillLost
    // For stderr, while the stream runs: the period the server runs the stream at, when it is
    // first known and when it changes (PipeWire's quantum, JACK's buffer size); empty otherwise.
    std::string periodNote;
    // For stderr, while it is lost: why the last try to open it again failed, when that is not
    // what the try before said; empty otherwise.
    std::string retryFailure;
};

// The sound system: one mixer and, unless offline, one output stream feeding it. Every device
// opened from it shares both. Event thread only unless a member says otherwise.
//
enum class Loading { Whole, Behind };

// Files load on a loader thread of the system's own; an offline system loads each file whole
// before its buffer is made, unless asked to load as the program does (Loading::Behind).
//
// Offline use (tests): nothing plays by itself; the test calls render() to run the mixer.
//     auto sound = makeOfflineSoundSystem(48000);
//     auto buffer = sound->openDevice()->createBufferFromFile(path);
//     buffer->play();
//     std::vector<float> out(2 * 512);
//     sound->render(out.data(), 512);   // one block; cursors and commands move per block
class MixerSoundSystem final : public SoundSystem {
public:
    // Takes over a started stream, or none for an offline system.
    MixerSoundSystem(std::shared_ptr<Mixer> mixer, std::unique_ptr<OutputStream> stream);
    // No output could be opened: the system is as one whose output was lost (`why` says how,
    // naming the output), and checkOutput() tries the default output from its first call on.
    struct AwaitingOutput {
        std::string why;
    };
    MixerSoundSystem(std::shared_ptr<Mixer> mixer, AwaitingOutput awaiting);
    ~MixerSoundSystem() override;

    std::shared_ptr<SoundDevice> openDevice() override;
    void fadeOutAll() override;
    void freeReleased() override;

    Mixer& mixer() { return *mixer_; }
    WaveCache& waveCache() { return *cache_; }
    // Null where files load whole before their buffer is made.
    LoaderThread* loader() { return loader_.get(); }
    // Event thread only. The messages of loads that failed part-way since the last call, each
    // naming the file and the reason; what they had loaded plays on.
    std::vector<std::string> takeLoadFailures();
    int outputRate() const { return mixer_->outputRate(); }  // samples per second
    bool offline() const { return offline_; }

    // Event thread only, called every second or so. A stream that the device or the sound server
    // ended, or that has asked for no samples for kStallLimit, is reported Lost once; from then
    // on each call at least kRetryEvery after the last try reopens the output (JACK first, as at
    // the start) at the output's own rate, which the mixer takes; the mixer, with every buffer
    // and position, plays on from where it stopped.
    // A reopening try blocks for as long as the output takes to open (a hung server: up to 500 ms).
    // A try that fails for any reason, a thread that cannot start among them, is said in
    // retryFailure and tried again as for a lost server.
    OutputCheck checkOutput(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Event thread only. What checkOutput() reopens the output with: openOutputStream(), unless
    // a test gives an opener of its own. It is given the mixer's rate, as openOutputStream().
    using OutputOpener = std::function<std::unique_ptr<OutputStream>(int sampleRate)>;
    void setOutputOpener(OutputOpener opener) { openOutput_ = std::move(opener); }
    static constexpr std::chrono::seconds kStallLimit{5};
    // How long the end may wait for its fade to be rendered, and how long for that and for the
    // output to play what it holds: the program is to be gone within 200 ms of Escape or the close
    // box, a hung server must not hold it longer, and closing the window and the libraries needs
    // the rest.
    static constexpr std::chrono::milliseconds kEndWaitLimit{100};
    static constexpr std::chrono::milliseconds kEndLimit{150};
    static constexpr std::chrono::seconds kRetryEvery{2};

    // Event thread only. The end of the output: the whole output fades (fadeOutAll(), if not
    // asked yet), the stream plays what it holds and closes, all within kEndLimit. The
    // destructor does it too; after it nothing renders.
    void closeOutput();

    // Event thread only. From the next render on, what is heard is also written into `path` (see
    // SetRecording) at the output's rate; while there is no output, from when one opens. Throws
    // RecordingError when the file cannot be made now.
    void startRecording(const std::string& path);
    // Event thread only, after each checkOutput(). A message for a box, once, when the recording
    // stopped: its file could not be written, could not be made when the output came, or the
    // output came back at another rate than the file's. The decks play on.
    std::optional<std::string> checkRecording();
    // Event thread only. Ends the recording: the mixer lets its ring go, the writer writes what
    // the ring holds and closes the file. A line for stderr saying what was written and what was
    // dropped; empty without a recording.
    std::string finishRecording();

    // Offline systems only (throws std::logic_error otherwise); the calling thread acts as the
    // audio thread for the call. Overwrites `frames` frames of interleaved stereo, in blocks of
    // blockFrames(). Not to be called concurrently with itself.
    void render(float* interleavedStereo, std::size_t frames);
    // Output frames per block, 1..Mixer::kMaxBlockFrames (default 512). Before rendering.
    void setBlockFrames(int frames) { mixer_->setBlockFrames(frames); }
    // Output frames counted as in flight to the listener: the play cursor trails the write cursor
    // by this (scaled to the source's rate). 0 for a new offline system.
    void setInflightFrames(std::int64_t frames) { mixer_->setInflightFrames(frames); }

    // Diagnostics; event thread only. 0 or empty for an offline system; while the stream is
    // lost, the last stream's figures.
    std::uint64_t underruns() const;          // callbacks that found the output run dry, every stream
    std::uint64_t callbacks() const;          // callbacks run so far, every stream
    bool outputResting() const;               // the open stream rests while nothing sounds
    double streamLatency() const;             // seconds, the open stream's output latency
    double deviceLowLatency() const;          // seconds, the device's own low-latency figure
    std::string deviceName() const;
    // One line naming the output, its rate and its latency (and its period on JACK), for stderr.
    std::string outputDescription() const;
    // Empty, or why the audio thread runs without real-time scheduling, for stderr.
    std::string realtimeNotice() const;
    // Empty, or why the outputs tried before the open one were not used (a JACK server that
    // runs but refused the client, say), for stderr.
    std::string passedOverNotice() const { return passedOver_; }
    // Output frames per callback of the open stream (see OutputStream::periodFrames()); 0 without one.
    int periodFrames() const;
    // What plays the open stream; none offline or while it is lost.
    std::optional<OutputKind> outputKind() const;

private:
    friend std::unique_ptr<MixerSoundSystem> makeOfflineSoundSystem(int outputRate, Loading loading);
    // Keeps the open stream's device name and latencies, for the reads while it is lost.
    void takeFiguresOfStream();
    // The periodNote for this check; notes the period said.
    std::string periodNote();
    // checkOutput() while the stream runs: Fine, or Lost once it stopped or stalled.
    OutputCheck watchStream(std::chrono::steady_clock::time_point now);
    // checkOutput() while it is lost: StillLost, or Back once it opened again.
    OutputCheck tryToReopen(std::chrono::steady_clock::time_point now);
    // A try that failed for `why`: StillLost, with `why` as its retryFailure when it is new.
    OutputCheck failedTry(const std::string& why);

    // Adds the stream's counts to the earlier ones and lets it go.
    void retireStream();

    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<WaveCache> cache_ = std::make_shared<WaveCache>();
    std::shared_ptr<LoaderThread> loader_ = std::make_shared<LoaderThread>();
    std::unique_ptr<OutputStream> stream_;  // null offline, and while a lost stream is not reopened
    OutputOpener openOutput_ = [](int sampleRate) { return openOutputStream(sampleRate); };
    std::unique_ptr<SetRecording> recording_;
    std::string pendingRecording_;          // a file to record into once an output opens
    bool offline_;
    std::string deviceName_;
    double streamLatency_ = 0.0;    // seconds
    double deviceLowLatency_ = 0.0; // seconds
    std::string description_;
    std::string realtimeNotice_;
    std::string passedOver_;
    std::string lastRetryFailure_;        // why the last try to reopen the output failed
    std::uint64_t earlierUnderruns_ = 0;  // counted by streams closed since
    std::uint64_t earlierCallbacks_ = 0;  // run by streams closed since
    std::uint64_t lastCallbacks_ = 0;     // at the last check
    int toldPeriodFrames_ = 0;            // the period last said in a periodNote
    std::chrono::steady_clock::time_point lastProgress_;
    bool lost_ = false;
    bool closed_ = false;                 // closeOutput() was called: nothing opens again
    std::chrono::steady_clock::time_point nextRetry_;
};

// Opens the output (a JACK server when one runs, else PipeWire, else ALSA's default device;
// see openOutputStream()) and starts the stream (silence until a buffer plays). Throws
// SoundError naming the device and the reason (no output device, the sound server refused, ...).
std::unique_ptr<MixerSoundSystem> openDefaultSoundSystem();

// The rate the mixer runs at while no output has been found yet: what desktop sound servers and
// JACK run at by default. An output found later at another rate gives the mixer its own.
constexpr int kRateAwaitingOutput = 48000;  // samples per second

// Opens the default output as openDefaultSoundSystem() does; when there is none, a system that
// waits for one (see MixerSoundSystem::AwaitingOutput) and the reason in `why`.
std::unique_ptr<MixerSoundSystem> openSoundSystemOrAwaitOutput(std::string& why);

// A system with no device, rendering at `outputRate` samples per second when render() is called.
// Its files load whole before their buffers are made (Loading::Whole), or behind them on the
// system's loader thread as in the program (Loading::Behind).
std::unique_ptr<MixerSoundSystem> makeOfflineSoundSystem(int outputRate = 48000, Loading loading = Loading::Whole);

}  // namespace turnova::sound
