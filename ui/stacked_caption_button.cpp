/*
 * Lets the style paint the button without its text, then draws the caption over it as a centred
 * column.
 */
#include "ui/stacked_caption_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace turnova::ui {

void StackedCaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Left in, the text would also be drawn across by the style.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QString caption = text();
    if (caption.isEmpty()) return;
    const int line = fontMetrics().height();
    const int total = line * static_cast<int>(caption.size());
    // Four 15-pixel lines in a height of 100 start at 20; a column taller than the button starts
    // negative and is clipped at both ends.
    int top = (height() - total) / 2;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText));
    for (const QChar letter : caption) {
        painter.drawText(QRect(0, top, width(), line), Qt::AlignHCenter | Qt::AlignVCenter,
                         QString(letter));
        top += line;
    }
}

}  // namespace turnova::ui
