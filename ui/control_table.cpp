/*
 * Holds the layout of a deck's controls as one compile-time table, in which a row describes a
 * control on both decks at once: its kind, its name and place on the left and on the right, its
 * text, and what in the engine or among the commands it is bound to. deckControls hands the rows
 * out unchanged, in the table's order. Two static_asserts read the same table while it is
 * compiled, so a place off the pixel grid, or a mouse mode without its button and lamp, stops the
 * build instead of showing up in the window.
 */
#include "ui/control_table.h"

#include <array>
#include <variant>

namespace turnova::ui {

namespace {

using engine::Field;
using engine::Lamp;
using engine::Mode;
using engine::Slider;
using K = ControlKind;
using namespace control_flag;

// Lamps are square, so this stands for both their width and their height. The short name keeps
// their rows readable, and allOnPixels checks it along with the written-out sizes.
constexpr int L = kLampTwips;

// Places are left, top, width and height in twips. Most right-hand places lie 6360 twips further
// right, such as 120 and 6480 for the drive lists, but the block around the mode buttons is
// arranged the other way round: the Remix lamp is to the right of its button on the left deck
// (3480 against 2280) and to the left of it on the right deck (8640 against 9000). Names follow no
// common step either, so both sides are written out in each row. Labels and lists have no binding.
// The array's size is deduced, so a new row needs no count changed.
constexpr std::array kControls = {
    ControlSpec{.role = "drive list", .kind = K::DriveList, .leftName = "Dri", .rightName = "Drive1",
                .left = {120, 120, 2895, 315}, .right = {6480, 120, 2895, 315}, .text = ""},
    ControlSpec{.role = "directory list", .kind = K::DirectoryList, .leftName = "Dir", .rightName = "Dir1",
                .left = {120, 480, 2895, 2790}, .right = {6480, 480, 2895, 2790}, .text = ""},
    ControlSpec{.role = "file list", .kind = K::FileList, .leftName = "Fil", .rightName = "File1",
                .left = {3120, 120, 2655, 2430}, .right = {9480, 120, 2655, 2430}, .text = ""},
    ControlSpec{.role = "path display", .kind = K::TextBox, .leftName = "Text12", .rightName = "Text13",
                .left = {3120, 2640, 2655, 285}, .right = {9480, 2640, 2655, 285}, .text = "",
                .flags = kDisabled | kPath, .binding = Field::PathDisplay},
    ControlSpec{.role = "play button", .kind = K::Button, .leftName = "Command12", .rightName = "Command14",
                .left = {3120, 3000, 1335, 255}, .right = {9480, 3000, 1335, 255}, .text = "play",
                .binding = Command::Play},
    ControlSpec{.role = "stop button", .kind = K::Button, .leftName = "Command13", .rightName = "Command11",
                .left = {4440, 3000, 1335, 255}, .right = {10800, 3000, 1335, 255}, .text = "stop",
                .binding = Command::Stop},
    ControlSpec{.role = "remix speed label", .kind = K::Label, .leftName = "Label1", .rightName = "Label8",
                .left = {1200, 3540, 615, 495}, .right = {10680, 3540, 615, 495},
                .text = "velocità      remix", .rightText = "velocità remix"},
    ControlSpec{.role = "remix speed field", .kind = K::TextBox, .leftName = "Text2", .rightName = "Text22",
                .left = {600, 3600, 495, 285}, .right = {11280, 3600, 495, 285}, .text = "50",
                .binding = Field::RemixSpeed},
    ControlSpec{.role = "Remix button", .kind = K::Button, .leftName = "Command1", .rightName = "Command24",
                .left = {2280, 3600, 1095, 255}, .right = {9000, 3600, 1095, 255}, .text = "Remix",
                .binding = Mode::Remix},
    ControlSpec{.role = "Remix lamp", .kind = K::Lamp, .leftName = "Shape1", .rightName = "Shape16",
                .left = {3480, 3600, L, L}, .right = {8640, 3600, L, L}, .text = "",
                .binding = Lamp::Remix},
    ControlSpec{.role = "frequency readout", .kind = K::TextBox, .leftName = "Text1", .rightName = "Text23",
                .left = {600, 4080, 1095, 285}, .right = {10680, 4080, 1095, 285}, .text = "44100",
                .flags = kDisabled | kReadout, .binding = Field::FrequencyReadout},
    ControlSpec{.role = "Frequency button", .kind = K::Button, .leftName = "Command2", .rightName = "Command23",
                .left = {2280, 4080, 1095, 255}, .right = {9000, 4080, 1095, 255}, .text = "Frequenza",
                .binding = Mode::Frequency},
    ControlSpec{.role = "Frequency lamp", .kind = K::Lamp, .leftName = "Shape2", .rightName = "Shape15",
                .left = {3480, 4080, L, L}, .right = {8640, 4080, L, L}, .text = "",
                .binding = Lamp::Frequency},
    ControlSpec{.role = "reset button", .kind = K::Button, .leftName = "Command5", .rightName = "Command20",
                .left = {1800, 4080, 255, 1260}, .right = {10320, 4080, 255, 1260}, .text = "RESET",
                .flags = kStackedCaption, .binding = Command::Reset},
    ControlSpec{.role = "volume readout", .kind = K::TextBox, .leftName = "Text3", .rightName = "Text21",
                .left = {600, 4560, 1095, 285}, .right = {10680, 4560, 1095, 285}, .text = "0",
                .flags = kReadout, .binding = Field::VolumeReadout},
    ControlSpec{.role = "Volume button", .kind = K::Button, .leftName = "Command3", .rightName = "Command21",
                .left = {2280, 4560, 1095, 255}, .right = {9000, 4560, 1095, 255}, .text = "Volume",
                .binding = Mode::Volume},
    ControlSpec{.role = "Volume lamp", .kind = K::Lamp, .leftName = "Shape3", .rightName = "Shape14",
                .left = {3480, 4560, L, L}, .right = {8640, 4560, L, L}, .text = "",
                .binding = Lamp::Volume},
    ControlSpec{.role = "pan readout showing -pan", .kind = K::TextBox, .leftName = "Text4", .rightName = "Text20",
                .left = {600, 5055, 495, 285}, .right = {10680, 5040, 495, 285}, .text = "",
                .flags = kReadout, .binding = Field::PanReadoutNegated},
    ControlSpec{.role = "pan readout showing pan", .kind = K::TextBox, .leftName = "Text5", .rightName = "Text19",
                .left = {1200, 5055, 495, 285}, .right = {11280, 5040, 495, 285}, .text = "",
                .flags = kReadout, .binding = Field::PanReadout},
    ControlSpec{.role = "pan swap button", .kind = K::Button, .leftName = "Command9", .rightName = "Command16",
                .left = {120, 5055, 345, 270}, .right = {11880, 5040, 345, 270}, .text = "<->",
                .binding = Command::PanSwap},
    ControlSpec{.role = "Pan button", .kind = K::Button, .leftName = "Command4", .rightName = "Command22",
                .left = {2280, 5040, 1095, 255}, .right = {9000, 5040, 1095, 255}, .text = "PAN",
                .binding = Mode::Pan},
    ControlSpec{.role = "Pan lamp", .kind = K::Lamp, .leftName = "Shape4", .rightName = "Shape13",
                .left = {3480, 5040, L, L}, .right = {8640, 5040, L, L}, .text = "",
                .binding = Lamp::Pan},
    ControlSpec{.role = "saved pan field", .kind = K::TextBox, .leftName = "Text10", .rightName = "Text24",
                .left = {840, 5160, 735, 285}, .right = {10920, 5220, 735, 285}, .text = "",
                .flags = kHidden, .binding = Field::SavedPan},
    ControlSpec{.role = "volume sweep button", .kind = K::Button, .leftName = "Command6", .rightName = "Command19",
                .left = {600, 5760, 1935, 375}, .right = {6960, 5760, 1935, 375}, .text = "Volume UP/DOWN",
                .binding = Command::Sweep},
    ControlSpec{.role = "volume sweep lamp", .kind = K::Lamp, .leftName = "Shape5", .rightName = "Shape12",
                .left = {240, 5760, L, L}, .right = {6600, 5760, L, L}, .text = "",
                .binding = Lamp::Sweep},
    ControlSpec{.role = "sweep step slider", .kind = K::Slider, .leftName = "Slider1", .rightName = "Slider6",
                .left = {2640, 5760, 3135, 255}, .right = {9000, 5760, 3135, 255}, .text = "",
                .binding = Slider::SweepStep, .range = {1, 10, 1}},
    ControlSpec{.role = "sweep maximum label", .kind = K::Label, .leftName = "Label2", .rightName = "Label7",
                .left = {2640, 6285, 345, 195}, .right = {9000, 6285, 345, 195}, .text = "MAX"},
    ControlSpec{.role = "sweep maximum field", .kind = K::TextBox, .leftName = "Text6", .rightName = "Text18",
                .left = {3120, 6240, 735, 285}, .right = {9480, 6240, 735, 285}, .text = "100",
                .tooltip = "La punta massima di volume, 100 rappresenta il massimo.",
                .binding = Field::SweepMax, .rule = ChangeRule::SweepBound},
    ControlSpec{.role = "sweep minimum label", .kind = K::Label, .leftName = "Label3", .rightName = "Label6",
                .left = {4680, 6285, 300, 195}, .right = {11040, 6285, 300, 195}, .text = "MIN"},
    ControlSpec{.role = "sweep minimum field", .kind = K::TextBox, .leftName = "Text7", .rightName = "Text17",
                .left = {5040, 6240, 735, 285}, .right = {11400, 6240, 735, 285}, .text = "-2000",
                .tooltip = "La punta minima di volume che deve raggiungere in fase di discesa, "
                           "-2000 è il n° consigliato.",
                .binding = Field::SweepMin, .rule = ChangeRule::SweepBound},
    ControlSpec{.role = "forced position button", .kind = K::Button, .leftName = "Command7", .rightName = "Command18",
                .left = {600, 7080, 1935, 375}, .right = {6960, 7080, 1935, 375}, .text = "FORZA VELOCITA'",
                .binding = Command::Forced},
    ControlSpec{.role = "forced position lamp", .kind = K::Lamp, .leftName = "Shape6", .rightName = "Shape11",
                .left = {240, 7080, L, L}, .right = {6600, 7080, L, L}, .text = "",
                .binding = Lamp::Forced},
    ControlSpec{.role = "forced offset slider", .kind = K::Slider, .leftName = "Slider2", .rightName = "Slider5",
                .left = {2640, 7080, 3135, 255}, .right = {9000, 7080, 3135, 255}, .text = "",
                .binding = Slider::ForcedOffset, .range = {-50, 50, 0}},
    ControlSpec{.role = "double voice button", .kind = K::Button, .leftName = "Command8", .rightName = "Command17",
                .left = {600, 7920, 1935, 375}, .right = {6960, 7920, 1935, 375}, .text = "DOPPIO CANTO",
                .binding = Command::DoubleVoice},
    ControlSpec{.role = "double voice lamp", .kind = K::Lamp, .leftName = "Shape7", .rightName = "Shape10",
                .left = {240, 7920, L, L}, .right = {6600, 7920, L, L}, .text = "",
                .binding = Lamp::Double},
    ControlSpec{.role = "double delay slider", .kind = K::Slider, .leftName = "Slider3", .rightName = "Slider4",
                .left = {2640, 8040, 3135, 255}, .right = {9000, 8040, 3135, 255}, .text = "",
                .binding = Slider::DoubleDelay, .range = {-1000, 1000, 0}},
    ControlSpec{.role = "inversion period label", .kind = K::Label, .leftName = "Label4", .rightName = "Label5",
                .left = {3180, 8580, 735, 255}, .right = {9540, 8580, 735, 255}, .text = "velocità"},
    ControlSpec{.role = "inversion amplitude label", .kind = K::Label, .leftName = "Label9", .rightName = "Label10",
                .left = {4800, 8580, 495, 255}, .right = {11160, 8580, 495, 255}, .text = "range"},
    ControlSpec{.role = "fast pan inversion button", .kind = K::Button, .leftName = "Command10", .rightName = "Command15",
                .left = {600, 8760, 1935, 375}, .right = {6960, 8760, 1935, 375}, .text = "FAST PAN INVERSION",
                .binding = Command::Inversion},
    ControlSpec{.role = "fast pan inversion lamp", .kind = K::Lamp, .leftName = "Shape8", .rightName = "Shape9",
                .left = {240, 8760, L, L}, .right = {6600, 8760, L, L}, .text = "",
                .binding = Lamp::Inversion},
    ControlSpec{.role = "inversion period field", .kind = K::TextBox, .leftName = "Text11", .rightName = "Text14",
                .left = {3000, 8760, 975, 285}, .right = {9360, 8760, 975, 285}, .text = "2000",
                .binding = Field::InversionPeriod},
    ControlSpec{.role = "inversion amplitude field", .kind = K::TextBox, .leftName = "Text8", .rightName = "Text16",
                .left = {4320, 8760, 615, 285}, .right = {10680, 8760, 615, 285}, .text = "-3000",
                .binding = Field::InversionAmplitude, .rule = ChangeRule::Amplitude},
    ControlSpec{.role = "amplitude mirror field", .kind = K::TextBox, .leftName = "Text9", .rightName = "Text15",
                .left = {5040, 8760, 615, 285}, .right = {11400, 8760, 615, 285}, .text = "3000",
                .flags = kDisabled, .binding = Field::AmplitudeMirror},
};

// Goes through both decks' places in each row and all four numbers of each place. The remainder
// must be 0 because a twip value that is no multiple would have to be rounded, and neighbouring
// edges could then come out a pixel apart. For example, at 96 dpi a pixel is 15 twips, so a top of
// 5055 is exactly 337 pixels, while 5050 would fall between two.
constexpr bool allOnPixels() {
    for (const auto& c : kControls)
        for (const Twips& t : {c.left, c.right})
            for (int v : {t.left, t.top, t.width, t.height})
                if (v % kTwipsPerPixel != 0) return false;
    // Reached only when no number left a remainder; the first one that does ends the search.
    return true;
}
// A failure here does not say which row is at fault: look among the numbers changed last,
// kLampTwips included, as it sizes the lamps.
static_assert(allOnPixels(), "every place is a whole number of pixels");

// Starts from the engine's list of mouse modes and searches the whole table for each, so a mode
// added to the engine stops the build until it has a button and a lamp here. Lamps that no mouse
// mode names, as a row for an effect may have, are passed over without being counted. Only the
// tops are compared, not how far apart the two controls are.
constexpr bool everyModeHasOneButtonWithItsLampBeside() {
    for (const engine::ModeSpec& mode : engine::kMouseModes) {
        // Both pointers and both counts start afresh for each mode. The pointers keep the last
        // match, so by themselves they could not tell one match from two; the counts do that.
        const ControlSpec* button = nullptr;
        const ControlSpec* lamp = nullptr;
        int buttons = 0;
        int lamps = 0;
        for (const auto& c : kControls) {
            // get_if gives null when the binding holds another type, so rows bound to a field, a
            // command or a slider, and those without a binding, fall through both tests.
            const auto* boundMode = std::get_if<Mode>(&c.binding);
            // This holds for a row bound to whichever mode, not just the one being searched for: a
            // mode bound to a text box, say, fails at once.
            if (boundMode && c.kind != K::Button) return false;
            // The null test must stand before the comparison, which reads through the pointer.
            if (boundMode && *boundMode == mode.mode) {
                button = &c;
                ++buttons;
            }
            // A lamp is recognised by its binding alone; unlike the button's, its kind is not
            // tested. The engine's ModeSpec says which lamp belongs to the mode, so the pairing is
            // not repeated in the table.
            const auto* boundLamp = std::get_if<Lamp>(&c.binding);
            if (boundLamp && *boundLamp == mode.lamp) {
                lamp = &c;
                ++lamps;
            }
        }
        // None and two are both refused. This has to come before the next line: only with each
        // count at exactly 1 are both pointers known not to be null.
        if (buttons != 1 || lamps != 1) return false;
        // Each deck is compared with itself, never left with right, so a mode's line may differ in
        // height between the decks. For Pan, the button and the lamp are both at 5040 on either
        // side; moving just one of them to 5055, where the left deck's pan readouts are, would
        // fail here.
        if (button->left.top != lamp->left.top || button->right.top != lamp->right.top) return false;
    }
    // Each mode has passed both tests. With an empty list of modes the answer would be true as
    // well.
    return true;
}
// When a mode's button is moved up or down, its lamp has to move with it in the same change, on
// the deck concerned.
static_assert(everyModeHasOneButtonWithItsLampBeside(),
              "each mouse mode has one button, and its lamp on the button's line on both decks");

}  // namespace

// A view, not a copy: the table has static storage, so the span and pointers into it stay valid
// for the whole run. Nothing can be changed through it. One list serves both decks, and the caller
// picks the left or the right name and place from each row.
std::span<const ControlSpec> deckControls() { return kControls; }

}  // namespace turnova::ui
