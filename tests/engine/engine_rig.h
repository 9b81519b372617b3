#pragma once

// An in-memory stand-in for everything the engine talks to: a panel of plain values per deck,
// a window whose event pump runs a script, sound buffers that log their calls, and input
// devices fed per loop pass.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/player.h"

namespace turnova::engine::testing {

// Calls without an argument keep value 0, so a bare {"stop"} equals a logged stop. PrintTo lets a
// failed comparison show volume(-300) instead of raw bytes.
struct Call {
    std::string what;
    std::int64_t value = 0;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& c, std::ostream* os) { *os << c.what << '(' << c.value << ')'; }
};

class LoggingBuffer : public sound::SoundBuffer {
public:
    std::vector<Call> calls;
    std::string path;
    bool isPlaying = false;
    // Returned by cursors() as it stands: neither play nor setPosition moves it, so a test
    // controls the cursors alone.
    sound::CursorPair at;
    // Assigning these directly changes what the getters report without a log entry; the setters do
    // both. Tests use the direct way to play the part of an effect.
    std::int32_t freq = 44100, vol = 0, pn = 0;
    // Kept apart from freq, so that a return to the file's own rate can be told from the rate
    // being played.
    std::int32_t fileRate = 44100;  // samples per second

    void play() override { isPlaying = true; calls.push_back({"play"}); }
    void stop() override { isPlaying = false; calls.push_back({"stop"}); }
    void setPosition(std::int64_t bytes) override { calls.push_back({"position", bytes}); }
    sound::CursorPair cursors() const override { return at; }
    bool playing() const override { return isPlaying; }
    std::int32_t volume() const override { return vol; }
    void setVolume(std::int32_t v) override { vol = v; calls.push_back({"volume", v}); }
    std::int32_t pan() const override { return pn; }
    void setPan(std::int32_t p) override { pn = p; calls.push_back({"pan", p}); }
    std::int32_t frequency() const override { return freq; }
    void setFrequency(std::int32_t f) override { freq = f; calls.push_back({"frequency", f}); }
    std::int32_t fileFrequency() const override { return fileRate; }
    std::int64_t sizeBytes() const override { return 1 << 20; }
    // Whole unless a test says how far its load has come.
    bool stillLoading = false;
    std::int64_t loaded = 1 << 20;  // bytes
    bool loading() const override { return stillLoading; }
    std::int64_t loadedBytes() const override { return loaded; }

    // Filters the log by call name and keeps the order in which the calls came.
    std::vector<Call> only(const std::string& what) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what) out.push_back(c);
        return out;
    }
};

// Buffers made by every device of this system, in order of creation.
class LoggingSound : public sound::SoundSystem, public sound::SoundDevice {
public:
    std::vector<std::weak_ptr<LoggingBuffer>> made;
    std::vector<std::string> madeFrom;
    std::set<std::string> unreadable;
    int devicesOpened = 0;
    bool silenced = false;
    int fadeOuts = 0;  // fadeOutAll() calls
    // What new buffers report until they are set: cursors, samples per second, hundredths of a
    // decibel (volume and pan).
    sound::CursorPair nextCursors;
    std::int32_t nextFrequency = 44100, nextVolume = 0, nextPan = 0;

    std::shared_ptr<sound::SoundDevice> openDevice() override {
        ++devicesOpened;
        return std::shared_ptr<sound::SoundDevice>(this, [](sound::SoundDevice*) {});
    }
    void fadeOutAll() override {
        silenced = true;
        ++fadeOuts;
    }
    void freeReleased() override { ++freeCalls; }
    int freeCalls = 0;
    // Whether new buffers are still loading, and how many bytes of theirs are in.
    bool loadBehind = false;
    std::int64_t loadedAtStart = 0;  // bytes
    std::shared_ptr<sound::SoundBuffer> createBufferFromFile(const std::string& path) override {
        if (unreadable.count(path)) throw sound::SoundError(path + ": not a wave file");
        auto buffer = std::make_shared<LoggingBuffer>();
        buffer->path = path;
        buffer->at = nextCursors;
        buffer->freq = nextFrequency;
        buffer->vol = nextVolume;
        buffer->pn = nextPan;
        if (loadBehind) {
            buffer->stillLoading = true;
            buffer->loaded = loadedAtStart;
        }
        made.push_back(buffer);
        madeFrom.push_back(path);
        return buffer;
    }
    std::shared_ptr<LoggingBuffer> buffer(size_t i) const { return made.at(i).lock(); }
};

// Mouse x motion and the Escape key per read, from a script; still when the script runs out.
class ScriptedInput : public input::InputSystem {
public:
    std::vector<std::int32_t> dx;  // one per mouse read
    // Counted from 0 and matched by one read only, so the key is up again at the next; -1 matches
    // no read.
    int escapeAtRead = -1;         // the keyboard read that sees Escape down
    int mouseReads = 0, keyReads = 0;

    struct Mouse : input::MouseDevice {
        ScriptedInput& in;
        explicit Mouse(ScriptedInput& i) : in(i) {}
        void acquire() override {}
        void readState(input::MouseState& s) override {
            // The counters live in the outer object, so several mice would consume one common
            // script. With dx = {5, -3} the reads give 5, -3, 0, 0 and so on.
            const int n = in.mouseReads++;
            s = {};
            s.x = n < static_cast<int>(in.dx.size()) ? in.dx[n] : 0;
        }
    };
    struct Keys : input::KeyboardDevice {
        ScriptedInput& in;
        explicit Keys(ScriptedInput& i) : in(i) {}
        void acquire() override {}
        void readState(input::KeyState& s) override {
            s = {};
            if (in.keyReads++ == in.escapeAtRead) s.keys[input::kKeyEscape] = 0x80;
        }
    };
    std::unique_ptr<input::MouseDevice> createMouse() override { return std::make_unique<Mouse>(*this); }
    std::unique_ptr<input::KeyboardDevice> createKeyboard() override { return std::make_unique<Keys>(*this); }
    std::string backendName() const override { return "script"; }
    std::string fallbackNotice() const override { return {}; }
};

class MemoryPanel : public DeckPanel {
public:
    std::map<Lamp, LampState> lamps;
    std::map<Field, std::string> texts;
    std::map<Field, bool> enabled;
    std::map<Slider, int> sliders{{Slider::SweepStep, 1}, {Slider::ForcedOffset, 0}, {Slider::DoubleDelay, 0}};
    bool effectButtonsEnabled = true;
    // Counts rewrites of the same text too, so a growing number shows that a deck is making
    // passes.
    int writes = 0;  // setText calls

    MemoryPanel() {
        // Filled directly and not through setText, so writes starts at 0. A field missing from
        // this list makes text() throw until something is written to it.
        texts = {{Field::RemixSpeed, "50"},        {Field::FrequencyReadout, "44100"},
                 {Field::VolumeReadout, "0"},      {Field::PanReadoutNegated, ""},
                 {Field::PanReadout, ""},          {Field::SavedPan, ""},
                 {Field::SweepMax, "100"},         {Field::SweepMin, "-2000"},
                 {Field::InversionPeriod, "2000"}, {Field::InversionAmplitude, "-3000"},
                 {Field::AmplitudeMirror, "3000"}, {Field::PathDisplay, ""}};
    }
    LampState lamp(Lamp which) const override {
        // A lamp that was not set reads Unlit, which lets tests tell an untouched panel from one
        // whose lamps were switched Off.
        auto it = lamps.find(which);
        return it == lamps.end() ? LampState::Unlit : it->second;
    }
    void setLamp(Lamp which, LampState state) override { lamps[which] = state; }
    std::string text(Field which) const override { return texts.at(which); }
    void setText(Field which, const std::string& t) override { ++writes; texts[which] = t; }
    void setFieldEnabled(Field which, bool e) override { enabled[which] = e; }
    int slider(Slider which) const override { return sliders.at(which); }
    void setEffectButtonsEnabled(bool e) override { effectButtonsEnabled = e; }
};

// The event pump runs, at its n-th call (counted from 1), the action scripted for n.
class ScriptedWindow : public Window {
public:
    std::map<int, std::function<void()>> at;
    std::vector<std::string> errors;
    int pumps = 0;
    int quits = 0;

    // Paced loops wait through the same pump; the deadlines they asked for are kept, and a fake
    // clock, when a test sets one, moves on to each deadline as a real wait would.
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    std::chrono::steady_clock::time_point* clock = nullptr;

    void processPendingEvents() override {
        const int n = ++pumps;
        auto it = at.find(n);
        if (it != at.end()) it->second();
    }
    void processEventsUntil(std::chrono::steady_clock::time_point deadline) override {
        deadlines.push_back(deadline);
        if (clock) *clock = std::max(*clock, deadline);
        processPendingEvents();
    }
    void showError(const std::string& message) override { errors.push_back(message); }
    void quit() override { ++quits; }
};

struct Rig {
    LoggingSound sound;
    ScriptedInput input;
    MemoryPanel left, right;
    ScriptedWindow window;
    // Declared last because it takes references to the members above: they are built before it and
    // outlive it, including the sound object its devices point to.
    Player player{sound, input, left, right, window};

    // Each rig starts with a loaded player, so tests go straight to choosing files and playing.
    Rig() { player.load(); }
    MemoryPanel& panel(Side s) { return s == Side::Left ? left : right; }
};

}  // namespace turnova::engine::testing
