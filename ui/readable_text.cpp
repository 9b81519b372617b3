#include "ui/readable_text.h"

#include <algorithm>
#include <cmath>

#include <QPalette>
#include <QWidget>

namespace turnova::ui {

namespace {

// WCAG 2.x, "relative luminance": the sRGB transfer function undone, then the Rec. 709 weights.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// WCAG 2.x, "contrast ratio": (L1 + 0.05) / (L2 + 0.05), the 0.05 standing for viewing flare.
constexpr double kFlare = 0.05;

// WCAG 2.x success criterion 1.4.6 (enhanced contrast, level AAA) for text of normal size. The
// readouts are 11-pixel digits watched at a glance while playing, so the stricter figure is the
// aim; criterion 1.4.3's 4.5:1 (level AA) is the floor this always clears when the palette can.
constexpr double kReadoutContrast = 7.0;

// Steps on the way from the disabled colour to the enabled one: fine enough that the colour
// found lies within half a percent of the lightest that reaches the aim.
constexpr int kBlendSteps = 200;

QColor blend(const QColor& from, const QColor& toward, double share) {
    auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), toward.redF())),
                            static_cast<float>(mix(from.greenF(), toward.greenF())),
                            static_cast<float>(mix(from.blueF(), toward.blueF())));
}

}  // namespace

double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + kFlare) / (std::min(la, lb) + kFlare);
}

QColor reachContrast(const QColor& background, const QColor& from, const QColor& toward, double minimum) {
    for (int step = 0; step <= kBlendSteps; ++step) {
        // Rounded to the 8-bit colour that is painted, so that the check is on what is shown.
        const QColor candidate = QColor(blend(from, toward, double(step) / kBlendSteps).rgb());
        if (contrastRatio(background, candidate) >= minimum) return candidate;
    }
    return toward;
}

void makeDisabledTextReadable(QWidget* textBox) {
    QPalette palette = textBox->palette();
    const QColor background = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor dim = palette.color(QPalette::Disabled, QPalette::Text);
    const QColor enabled = palette.color(QPalette::Active, QPalette::Text);
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     reachContrast(background, dim, enabled, kReadoutContrast));
    textBox->setPalette(palette);
}

}  // namespace turnova::ui
