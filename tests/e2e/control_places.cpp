/*
 * Turns a control's role and deck side into its place, and a place into the pixel to click.
 */
#include "tests/e2e/control_places.h"

#include <stdexcept>
#include <string>

#include "ui/control_table.h"

namespace turnova::test {

Place controlPlace(std::string_view role, engine::Side side) {
    for (const ui::ControlSpec& control : ui::deckControls()) {
        if (control.role != role) continue;
        return control.place(side);
    }
    // Thrown while the header's namespace-scope constants initialize, this ends the program
    // through std::terminate.
    throw std::logic_error("the table of controls has no \"" + std::string(role) + "\"");
}

Pixel middleOf(const Place& p) { return {toPixels(p.left + p.width / 2), toPixels(p.top + p.height / 2)}; }

}  // namespace turnova::test
