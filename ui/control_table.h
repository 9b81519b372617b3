#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "engine/deck_panel.h"
#include "engine/mouse_modes.h"
#include "ui/twips.h"

namespace turnova::ui {

enum class ControlKind { DriveList, DirectoryList, FileList, TextBox, Button, Label, Lamp, Slider };

// What a button asks of the player when clicked; a mouse mode's button is bound to its Mode instead.
enum class Command { Play, Stop, Reset, Sweep, Forced, DoubleVoice, Inversion, PanSwap };

// Which change rule a text box runs after every change of its text.
enum class ChangeRule { None, SweepBound, Amplitude };

// What the engine knows the control as, if anything.
using Binding =
    std::variant<std::monostate, engine::Field, engine::Lamp, engine::Slider, Command, engine::Mode>;

struct SliderRange {
    int minimum = 0;
    int maximum = 0;
    int value = 0;
};

namespace control_flag {
constexpr unsigned kDisabled = 1;
constexpr unsigned kHidden = 2;
// A tall narrow button whose caption reads top to bottom, one letter a line.
constexpr unsigned kStackedCaption = 4;
// A text box holding a path: when too long it shows the end (the file's name), and the whole
// path in its tooltip.
constexpr unsigned kPath = 8;
// A text box that every control loop pass writes: it is shown at the display's rate.
constexpr unsigned kReadout = 16;
}  // namespace control_flag

// One row of the deck panel: the same control on the left and on the right deck.
struct ControlSpec {
    std::string_view role;
    ControlKind kind;
    std::string_view leftName;
    std::string_view rightName;
    Twips left;
    Twips right;
    std::string_view text;  // caption or initial text
    std::string_view tooltip = {};
    unsigned flags = 0;
    Binding binding = {};
    ChangeRule rule = ChangeRule::None;
    SliderRange range = {};
    std::optional<std::string_view> rightText = {};  // where the right deck's differs

    std::string_view name(engine::Side side) const {
        return side == engine::Side::Left ? leftName : rightName;
    }
    const Twips& place(engine::Side side) const {
        return side == engine::Side::Left ? left : right;
    }
    std::string_view textOf(engine::Side side) const {
        return side == engine::Side::Right && rightText ? *rightText : text;
    }
};

// Every control of a deck panel, in the order they are created (which is also the tab order).
std::span<const ControlSpec> deckControls();

// The lamps' size, both ways, in twips.
constexpr int kLampTwips = 255;

}  // namespace turnova::ui
