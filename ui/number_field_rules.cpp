/*
 * Corrects number fields in place as their text changes; the replacements 0, 100 and -10000 trip
 * no sweep test, so nested runs end.
 */
#include "ui/number_field_rules.h"

#include "engine/number.h"

namespace turnova::ui {

using engine::formatNumber;
using engine::parseNumber;

void sweepBoundChanged(TextField& bound) {
    if (bound.text() == "+") bound.setText("0");
    if (bound.text() == "-") bound.setText("0");
    if (auto value = parseNumber(bound.text()); value && *value > 100) bound.setText("100");
    if (auto value = parseNumber(bound.text()); value && *value < -10000) bound.setText("-10000");
}

void amplitudeChanged(TextField& amplitude, TextField& mirror) {
    if (amplitude.text() == "-") {
        amplitude.setText("0");
        mirror.setText("0");
    }
    // 25 puts -25 in the mirror; after "-" the amplitude reads 0, so the mirror keeps its 0.
    if (auto value = parseNumber(amplitude.text()); value && *value != 0)
        mirror.setText(formatNumber(*value * -1));
}

}  // namespace turnova::ui
