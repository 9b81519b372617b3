#include "ui/app_icon.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace turnova::ui {

namespace {

QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x22, 0x2a));
    p.drawRoundedRect(QRectF(1, 1, 62, 62), 10, 10);

    const QColor labels[2] = {QColor(0xFF, 0x00, 0x00), QColor(0x00, 0xFF, 0x00)};
    for (int deck = 0; deck < 2; ++deck) {
        const QPointF centre(18 + deck * 28, 40);
        p.setBrush(QColor(0x05, 0x05, 0x05));
        p.setPen(QPen(QColor(0x90, 0x90, 0x98), 1.5));
        p.drawEllipse(centre, 13, 13);
        p.setPen(QPen(QColor(0x40, 0x40, 0x48), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(labels[deck]);
        p.drawEllipse(centre, 4.5, 4.5);
    }

    QPainterPath wave;
    wave.moveTo(6, 16);
    for (int x = 6; x <= 58; ++x) {
        const double phase = (x - 6) / 52.0 * 6.2831853 * 2;
        wave.lineTo(x, 16 - 8 * std::sin(phase) * (1 - std::abs(x - 32) / 30.0));
    }
    p.setPen(QPen(QColor(0xF0, 0xC0, 0x30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    return pixmap;
}

}  // namespace

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace turnova::ui
