#pragma once

#include <QColor>

class QWidget;

namespace turnova::ui {

// Relative luminance of a colour as WCAG 2 defines it (sRGB, linearised), from 0 (black) to 1.
double relativeLuminance(const QColor& colour);

// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on white); either order.
double contrastRatio(const QColor& a, const QColor& b);

// The colour on the way from `from` to `toward` nearest to `from` whose contrast on `background`
// reaches `minimum`; `toward` itself when none on the way does.
QColor reachContrast(const QColor& background, const QColor& from, const QColor& toward, double minimum);

// A disabled text box shows numbers the user must read while a deck plays. The style's disabled
// text colour is darkened toward its enabled one until it reads on the disabled background; the
// background and every other role stay the palette's own. Event thread only.
void makeDisabledTextReadable(QWidget* textBox);

}  // namespace turnova::ui
