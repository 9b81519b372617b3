#include "ui/error_box.h"

#include <algorithm>
#include <array>
#include <limits>

#include <QApplication>
#include <QScreen>

namespace turnova::ui {

namespace {

// Pixels between the window's frame and the box's: enough for the two to read as separate.
constexpr int kGapPixels = 8;
// How far each further box open at once is pushed down, in pixels: about a title bar.
constexpr int kStackStepPixels = 24;

QRect keptOn(QRect box, const QRect& screen) {
    box.moveLeft(std::clamp(box.left(), screen.left(), std::max(screen.left(), screen.right() - box.width() + 1)));
    box.moveTop(std::clamp(box.top(), screen.top(), std::max(screen.top(), screen.bottom() - box.height() + 1)));
    return box;
}

int overlapArea(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : both.width() * both.height();
}

}  // namespace

QPoint besideWindow(const QRect& window, const QSize& box, const QRect& screen, int stacked) {
    const int down = stacked * kStackStepPixels;
    const int centredLeft = window.center().x() - box.width() / 2;
    const std::array candidates = {
        QRect(QPoint(window.right() + 1 + kGapPixels, window.top() + down), box),
        QRect(QPoint(window.left() - kGapPixels - box.width(), window.top() + down), box),
        QRect(QPoint(centredLeft, window.bottom() + 1 + kGapPixels + down), box),
        QRect(QPoint(centredLeft, window.top() - kGapPixels - box.height() + down), box),
    };
    QRect best;
    int leastCovered = std::numeric_limits<int>::max();
    for (const QRect& place : candidates) {
        const QRect kept = keptOn(place, screen);
        const int covered = overlapArea(kept, window);
        if (covered == 0 && screen.contains(kept)) return kept.topLeft();
        if (covered < leastCovered) {
            leastCovered = covered;
            best = kept;
        }
    }
    return best.topLeft();
}

ErrorBox::ErrorBox(const QString& title, const QString& message, QWidget* window)
    : QMessageBox(QMessageBox::Critical, title, message, QMessageBox::Ok, window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);
    setDefaultButton(QMessageBox::Ok);
}

// The box has its final size only here, and is not yet on the screen: placed now, it never
// shows over the window first.
void ErrorBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    placeBesideWindow();
    // While the user is in the program, the box takes the keyboard, so that Return closes it; on
    // Wayland Qt asks the compositor for it through xdg-activation.
    if (QApplication::activeWindow()) activateWindow();
}

void ErrorBox::placeBesideWindow() {
    QWidget* window = parentWidget();
    if (!window) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    int stacked = 0;
    for (const ErrorBox* other : window->findChildren<ErrorBox*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->isVisible()) ++stacked;
    // The box's own frame is not known before it is shown; the window's is the best guess.
    const QSize frame = window->frameGeometry().size() - window->size();
    move(besideWindow(window->frameGeometry(), size() + frame, screen->availableGeometry(), stacked));
}

}  // namespace turnova::ui
