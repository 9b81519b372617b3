#include "platform/sound/sound_system.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/mixer_device.h"
#include "platform/sound/output/output_stream.h"

namespace turnova::sound {

namespace {

// What is said of an output that could not open (`opening`: "aprire", "riaprire") for a reason
// not its own.
std::string notOpened(const char* opening, const std::exception& error) {
    return std::string("L'uscita audio non si è potuta ") + opening + ": " + error.what() + ".";
}

}  // namespace

MixerSoundSystem::MixerSoundSystem(std::shared_ptr<Mixer> mixer, std::unique_ptr<OutputStream> stream)
    : mixer_(std::move(mixer)), stream_(std::move(stream)), offline_(stream_ == nullptr),
      lastProgress_(std::chrono::steady_clock::now()) {
    if (stream_) takeFiguresOfStream();
}

std::string MixerSoundSystem::periodNote() {
    // A server's period says what the stream gets; a card's changes only when the stream makes its
    // periods longer after underruns, and the one it opened with is in the output's line already.
    const OutputKind kind = stream_->kind();
    const int frames = stream_->periodFrames();
    if (frames <= 0 || frames == toldPeriodFrames_) return {};
    toldPeriodFrames_ = frames;
    char note[128];
    const double ms = 1000.0 * frames / stream_->sampleRate();
    if (kind == OutputKind::PipeWire || kind == OutputKind::Jack)
        std::snprintf(note, sizeof note, "il server fa girare il flusso a %d frame (%.1f ms)", frames, ms);
    else if (kind == OutputKind::Device)
        std::snprintf(note, sizeof note, "il dispositivo restava senza campioni: ora i suoi periodi sono di %d frame (%.1f ms)", frames, ms);
    else
        return {};
    return note;
}

void MixerSoundSystem::takeFiguresOfStream() {
    deviceName_ = stream_->deviceName();
    streamLatency_ = stream_->streamLatency();
    deviceLowLatency_ = stream_->deviceLowLatency();
    description_ = stream_->description();
    realtimeNotice_ = stream_->realtimeNotice();
    passedOver_ = stream_->passedOver();
    toldPeriodFrames_ = stream_->openedPeriodFrames();
}

// The stream goes first, so that the mixer is no longer called; buffers still held elsewhere
// keep the mixer alive, silent.
// A stream closed at once would cut the sound dead in the middle of a wave, a click at the end
// of every set: the whole output fades out first, and the stream closes once what it holds, the
// fade among it, has reached the listener.
MixerSoundSystem::~MixerSoundSystem() {
    closeOutput();
    finishRecording();
}

void MixerSoundSystem::closeOutput() {
    if (stream_ && !lost_ && stream_->active()) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        fadeOutAll();
        while (!mixer_->fadedOut() && Clock::now() < start + kEndWaitLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stream_->drain(std::chrono::duration_cast<std::chrono::milliseconds>(start + kEndLimit - Clock::now()));
    }
    retireStream();
    closed_ = true;
}

void MixerSoundSystem::retireStream() {
    if (!stream_) return;
    earlierUnderruns_ += stream_->underruns();
    earlierCallbacks_ += stream_->callbacks();
    stream_.reset();
}

void MixerSoundSystem::startRecording(const std::string& path) {
    if (recording_ || !pendingRecording_.empty()) throw std::logic_error("a recording is already under way");
    if (closed_) throw std::logic_error("a recording asked for after the output's end");
    if ((lost_ || closed_) && !offline_) {
        pendingRecording_ = path;
        return;
    }
    recording_ = std::make_unique<SetRecording>(path, mixer_->outputRate());
    mixer_->setRecording(recording_->ring());
}

std::optional<std::string> MixerSoundSystem::checkRecording() {
    if (recording_)
        if (auto failure = recording_->takeFailure()) {
            // Over for good: the writer goes, and what the file holds is said now.
            std::cerr << "turnova: " << finishRecording() << '\n';
            return failure;
        }
    if (!lost_ && !pendingRecording_.empty()) {
        const std::string path = std::exchange(pendingRecording_, {});
        try {
            startRecording(path);
        } catch (const RecordingError& error) {
            return std::string(error.what()) + " I deck suonano senza registrare.";
        }
    }
    if (recording_ && !lost_ && mixer_->outputRate() != recording_->sampleRate()) {
        // One file holds one rate: the set goes on, unrecorded, rather than at the wrong pitch.
        const std::string path = recording_->path();
        const int fileRate = recording_->sampleRate();
        std::cerr << "turnova: " << finishRecording() << '\n';
        return "La registrazione in \"" + path + "\" si è fermata: l'uscita è tornata a " +
               std::to_string(mixer_->outputRate()) + " Hz, il file è a " + std::to_string(fileRate) +
               " Hz. Il file tiene quello che è stato suonato fin lì; i deck continuano a suonare.";
    }
    return std::nullopt;
}

std::string MixerSoundSystem::finishRecording() {
    if (!recording_) return {};
    mixer_->setRecording(nullptr);
    recording_->finish();
    char line[256];
    std::snprintf(line, sizeof line, "registrazione: %.1f s scritti, %llu frame persi perché il disco non teneva il passo",
                  static_cast<double>(recording_->framesWritten()) / recording_->sampleRate(),
                  static_cast<unsigned long long>(recording_->droppedFrames()));
    std::string said = "\"" + recording_->path() + "\", " + line;
    // What went wrong at the end (the last writes, the close, the flush to the disk) is said here,
    // since no box comes after it.
    if (const auto failure = recording_->takeFailure()) said += ". " + *failure;
    recording_.reset();
    return said;
}

std::shared_ptr<SoundDevice> MixerSoundSystem::openDevice() {
    requireNotAudioThread("MixerSoundSystem::openDevice");
    return std::make_shared<MixerDevice>(mixer_, cache_, loader_);
}

std::vector<std::string> MixerSoundSystem::takeLoadFailures() {
    return loader_ ? loader_->takeFailures() : std::vector<std::string>{};
}

void MixerSoundSystem::fadeOutAll() {
    // A load left running would take the core and the memory's bandwidth from the fade and the
    // drain: through PipeWire on a loaded machine, the end of a set was cut off that way.
    if (loader_) loader_->stop();
    mixer_->fadeOut();
}

void MixerSoundSystem::freeReleased() { mixer_->collectRetired(); }

void MixerSoundSystem::render(float* interleavedStereo, std::size_t frames) {
    if (!offline_) throw std::logic_error("render() is for offline sound systems; this one has an output stream");
    mixer_->render(interleavedStereo, frames);
}

std::uint64_t MixerSoundSystem::underruns() const { return earlierUnderruns_ + (stream_ ? stream_->underruns() : 0); }
std::uint64_t MixerSoundSystem::callbacks() const { return earlierCallbacks_ + (stream_ ? stream_->callbacks() : 0); }
bool MixerSoundSystem::outputResting() const { return stream_ && stream_->resting(); }
double MixerSoundSystem::streamLatency() const { return streamLatency_; }
double MixerSoundSystem::deviceLowLatency() const { return deviceLowLatency_; }
std::string MixerSoundSystem::deviceName() const { return deviceName_; }
std::string MixerSoundSystem::outputDescription() const { return description_; }
std::string MixerSoundSystem::realtimeNotice() const { return realtimeNotice_; }
int MixerSoundSystem::periodFrames() const { return stream_ ? stream_->periodFrames() : 0; }
std::optional<OutputKind> MixerSoundSystem::outputKind() const {
    if (stream_) return stream_->kind();
    return std::nullopt;
}

OutputCheck MixerSoundSystem::checkOutput(std::chrono::steady_clock::time_point now) {
    requireNotAudioThread("MixerSoundSystem::checkOutput");
    if (offline_ || closed_) return {};
    return lost_ ? tryToReopen(now) : watchStream(now);
}

OutputCheck MixerSoundSystem::watchStream(std::chrono::steady_clock::time_point now) {
    using State = OutputCheck::State;
    // A resting stream asks for nothing on purpose. A server lost meanwhile is found at once where
    // its library says so (PipeWire's core), and otherwise as the stream wakes.
    if (const std::uint64_t calls = callbacks(); calls != lastCallbacks_ || (stream_->resting() && stream_->active())) {
        lastCallbacks_ = calls;
        lastProgress_ = now;
        return {State::Fine, {}, periodNote(), {}};
    }
    std::string reason;
    if (!stream_->active())
        reason = "il dispositivo o il server audio ha chiuso il flusso";
    else if (now - lastProgress_ >= kStallLimit)
        reason = "non chiede più campioni da " + std::to_string(kStallLimit.count()) + " secondi";
    else
        return {};
    lost_ = true;
    nextRetry_ = now + kRetryEvery;
    lastRetryFailure_.clear();
    return {State::Lost,
            "L'uscita audio \"" + deviceName_ + "\" si è interrotta: " + reason + ". Il programma riprova ad aprirla ogni " +
                std::to_string(kRetryEvery.count()) + " secondi; i file caricati restano pronti e riprendono da dove erano.",
            {}, {}};
}

OutputCheck MixerSoundSystem::failedTry(const std::string& why) {
    // Every two seconds the same reason would fill stderr; a new one is worth a line.
    if (why == lastRetryFailure_) return {OutputCheck::State::StillLost, {}, {}, {}};
    lastRetryFailure_ = why;
    return {OutputCheck::State::StillLost, {}, {}, lastRetryFailure_};
}

OutputCheck MixerSoundSystem::tryToReopen(std::chrono::steady_clock::time_point now) {
    using State = OutputCheck::State;
    if (now < nextRetry_) return {State::StillLost, {}, {}, {}};
    nextRetry_ = now + kRetryEvery;
    retireStream();
    try {
        // JACK first, as at start, then PipeWire; ALSA is asked for the mixer's rate, but a JACK
        // server or a PipeWire graph runs at its own, which may not be the one before: the mixer
        // takes the stream's.
        auto stream = openOutput_(mixer_->outputRate());
        // Not one frame at another rate goes into the file: checkRecording() then ends it.
        if (recording_ && stream->sampleRate() != recording_->sampleRate()) mixer_->setRecording(nullptr);
        mixer_->setOutputRate(stream->sampleRate());
        stream->start(mixer_);
        stream_ = std::move(stream);
    } catch (const SoundError& error) {
        return failedTry(error.what());
    } catch (const std::exception& error) {
        // Not the output's own refusal: a thread of it that cannot start (std::system_error),
        // memory that is not there. Tried again all the same, as the system may have room later.
        return failedTry(notOpened("riaprire", error));
    }
    takeFiguresOfStream();
    lost_ = false;
    lastCallbacks_ = callbacks();
    lastProgress_ = now;
    return {State::Back, "L'uscita audio \"" + deviceName_ + "\" funziona di nuovo.", {}, {}};
}

MixerSoundSystem::MixerSoundSystem(std::shared_ptr<Mixer> mixer, AwaitingOutput awaiting)
    : mixer_(std::move(mixer)), offline_(false), lastProgress_(std::chrono::steady_clock::now()), lost_(true),
      nextRetry_(lastProgress_) {
    description_ = "nessuna uscita (" + awaiting.why + ")";
    lastRetryFailure_ = awaiting.why;  // said at the start already
}

std::unique_ptr<MixerSoundSystem> openSoundSystemOrAwaitOutput(std::string& why) {
    try {
        return openDefaultSoundSystem();
    } catch (const SoundError& error) {
        why = error.what();
    } catch (const std::exception& error) {
        why = notOpened("aprire", error);
    }
    return std::make_unique<MixerSoundSystem>(std::make_shared<Mixer>(kRateAwaitingOutput),
                                              MixerSoundSystem::AwaitingOutput{why});
}

std::unique_ptr<MixerSoundSystem> openDefaultSoundSystem() {
    requireNotAudioThread("openDefaultSoundSystem");
    auto stream = openOutputStream();
    auto mixer = std::make_shared<Mixer>(stream->sampleRate());
    stream->start(mixer);
    return std::make_unique<MixerSoundSystem>(std::move(mixer), std::move(stream));
}

std::unique_ptr<MixerSoundSystem> makeOfflineSoundSystem(int outputRate, Loading loading) {
    auto system = std::make_unique<MixerSoundSystem>(std::make_shared<Mixer>(outputRate), nullptr);
    if (loading == Loading::Whole) system->loader_.reset();
    return system;
}

}  // namespace turnova::sound
