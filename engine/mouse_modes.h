#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/deck.h"
#include "engine/deck_panel.h"

namespace turnova::engine {

// What horizontal mouse motion does to a playing deck. At most one mode is on per deck.
enum class Mode { Remix, Frequency, Volume, Pan };

// What a mode does in one loop pass while its lamp is green; dx is the pass's mouse x motion.
// Event thread only, from the deck's control loop.
using ModeStep = void (*)(Deck& deck, const DeckPanel& controls, std::int32_t dx);

void remixStep(Deck& deck, const DeckPanel& controls, std::int32_t dx);
void frequencyStep(Deck& deck, const DeckPanel& controls, std::int32_t dx);
void volumeStep(Deck& deck, const DeckPanel& controls, std::int32_t dx);
void panStep(Deck& deck, const DeckPanel& controls, std::int32_t dx);

struct ModeSpec {
    Mode mode;
    Lamp lamp;  // green while the mode is on
    ModeStep step;
};

// Every mode, in the order of Mode and in the order a loop pass runs them.
inline constexpr ModeSpec kMouseModes[] = {
    {Mode::Remix, Lamp::Remix, remixStep},
    {Mode::Frequency, Lamp::Frequency, frequencyStep},
    {Mode::Volume, Lamp::Volume, volumeStep},
    {Mode::Pan, Lamp::Pan, panStep},
};
constexpr std::size_t kModeCount = std::size(kMouseModes);
static_assert(static_cast<std::size_t>(Mode::Pan) + 1 == kModeCount);

constexpr const ModeSpec& modeSpec(Mode mode) { return kMouseModes[static_cast<std::size_t>(mode)]; }

namespace detail {
constexpr bool modesInOrderWithLampsOfTheirOwn() {
    for (std::size_t i = 0; i < kModeCount; ++i) {
        if (kMouseModes[i].mode != static_cast<Mode>(i)) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kMouseModes[j].lamp == kMouseModes[i].lamp) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::modesInOrderWithLampsOfTheirOwn(),
              "kMouseModes lists every mode once, in the order of Mode, each with a lamp of its own");

}  // namespace turnova::engine
