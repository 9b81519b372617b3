#include "ui/path_field.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace turnova::ui {

namespace {

// QLineEdit's own inner margins around its text line, in pixels (qlineedit_p.h: horizontalMargin,
// verticalMargin): the elided text is drawn where the box would draw a text that fits.
constexpr int kInnerHorizontalMargin = 2;
// QLineEdit counts a text as fitting when its width and one pixel for the cursor fit the line.
constexpr int kCursorWidth = 1;

}  // namespace

PathField::PathField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect PathField::lineRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    return contents.adjusted(kInnerHorizontalMargin, 0, -kInnerHorizontalMargin, 0);
}

QString PathField::shownText() const {
    const int room = lineRect().width() - kCursorWidth;
    if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= room) return text();
    return fontMetrics().elidedText(text(), Qt::ElideLeft, room);
}

void PathField::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    painter.setClipRect(contents);
    // Centred in the box as QLineEdit centres its own line.
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = std::max(metrics.boundingRect(shown).height(), metrics.height());
    const int top = contents.y() + (contents.height() - lineHeight + 1) / 2;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPoint(lineRect().x(), top + metrics.ascent()), shown);
}

}  // namespace turnova::ui
