#pragma once

#include <string>

namespace turnova::ui {

// One text box as the change rules see it. Writing its text runs its own change rule, if it has
// one, before setText returns (re-entrantly, as typing would). Event thread only.
class TextField {
public:
    virtual ~TextField() = default;
    virtual std::string text() const = 0;
    virtual void setText(const std::string& text) = 0;
};

// The change rule of a sweep bound field (maximum or minimum), run after every change of its
// text. Each test reads the field's text as it is at that moment, so a write made by an earlier
// test (and the nested run it causes) is what the later tests see.
//   "+" or "-" becomes "0"; a value above 100 becomes "100"; below -10000 becomes "-10000".
// Text that is not a number (empty, letters, a lone separator) is left as it is.
void sweepBoundChanged(TextField& bound);

// The change rule of the inversion amplitude field, run after every change of its text.
//   "-" makes both the amplitude and its mirror "0"; any other value v that is not 0 makes the
//   mirror show -v. A value of 0, "+" and text that is not a number leave the mirror as it is.
void amplitudeChanged(TextField& amplitude, TextField& mirror);

}  // namespace turnova::ui
