#include "tests/e2e/control_places.h"

#include <stdexcept>
#include <string>

#include "ui/control_table.h"

namespace turnova::test {

Place controlPlace(std::string_view role, engine::Side side) {
    for (const ui::ControlSpec& control : ui::deckControls()) {
        if (control.role != role) continue;
        const ui::Twips& at = control.place(side);
        return {at.left, at.top, at.width, at.height};
    }
    throw std::logic_error("the table of controls has no \"" + std::string(role) + "\"");
}

int toPixels(int twips) { return ui::toPixels(twips); }

Pixel middleOf(const Place& p) { return {toPixels(p.left + p.width / 2), toPixels(p.top + p.height / 2)}; }

}  // namespace turnova::test
