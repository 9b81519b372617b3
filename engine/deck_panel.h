#pragma once

#include <chrono>
#include <string>

namespace turnova::engine {

enum class Side { Left, Right };

// A lamp's colour: black, red, green. Only green means on.
enum class LampState { Unlit, Off, On };

enum class Lamp { Remix, Frequency, Volume, Pan, Sweep, Forced, Double, Inversion };
constexpr int kLampCount = 8;
static_assert(static_cast<int>(Lamp::Inversion) + 1 == kLampCount);

// The deck's text boxes, by role.
enum class Field {
    RemixSpeed,
    FrequencyReadout,
    VolumeReadout,
    PanReadoutNegated,  // shows -pan
    PanReadout,         // shows pan
    SavedPan,           // hidden
    SweepMax,
    SweepMin,
    InversionPeriod,
    InversionAmplitude,
    AmplitudeMirror,
    PathDisplay,
};
constexpr int kFieldCount = 12;
static_assert(static_cast<int>(Field::PathDisplay) + 1 == kFieldCount);

enum class Slider { SweepStep, ForcedOffset, DoubleDelay };
constexpr int kSliderCount = 3;
static_assert(static_cast<int>(Slider::DoubleDelay) + 1 == kSliderCount);

// What the engine sees of one deck's controls. Effect state lives here and is read at each use.
// Writing a field runs its change rule, as typing would. Event thread only.
class DeckPanel {
public:
    virtual ~DeckPanel() = default;
    virtual LampState lamp(Lamp which) const = 0;
    virtual void setLamp(Lamp which, LampState state) = 0;
    virtual std::string text(Field which) const = 0;
    virtual void setText(Field which, const std::string& text) = 0;
    virtual void setFieldEnabled(Field which, bool enabled) = 0;
    virtual int slider(Slider which) const = 0;
    // The deck's ten effect buttons, together.
    virtual void setEffectButtonsEnabled(bool enabled) = 0;
};

// What the engine sees of the window as a whole. Event thread only.
class Window {
public:
    virtual ~Window() = default;
    // Runs every pending event (clicks, text and slider changes) and returns.
    virtual void processPendingEvents() = 0;
    // Runs every pending event, then waits for more, running each as it comes, until `deadline`;
    // returns after the pending ones when the deadline has already passed.
    virtual void processEventsUntil(std::chrono::steady_clock::time_point deadline) = 0;
    // A message the user must see; returns at once, so that running loops go on meanwhile.
    virtual void showError(const std::string& message) = 0;
    // Asks the window's event loop to end; called once, when the program ends.
    virtual void quit() = 0;
};

}  // namespace turnova::engine
