/*
 * Paints a circle from the stored state alone; setState records a changed state and asks Qt for a
 * repaint.
 */
#include "ui/lamp_widget.h"

#include <QPainter>

namespace turnova::ui {

LampWidget::LampWidget(QWidget* parent) : QWidget(parent) {}

void LampWidget::setState(engine::LampState state) {
    if (state == state_) return;
    state_ = state;
    update();
}

QColor LampWidget::colourOf(engine::LampState state) {
    switch (state) {
    case engine::LampState::Off: return QColor(0xFF, 0x00, 0x00);
    case engine::LampState::On: return QColor(0x00, 0xFF, 0x00);
    case engine::LampState::Unlit: break;
    }
    return QColor(0x00, 0x00, 0x00);
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(colourOf(state_));
    // The half-pixel inset keeps the one-pixel outline, which straddles the ellipse's edge, inside
    // the widget; without it the outer half would be clipped.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace turnova::ui
