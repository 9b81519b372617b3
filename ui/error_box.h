#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace turnova::ui {

// Where a box of `box` size goes so as not to cover `window` (both with their frames): to its
// right, else its left, else below it, else above it, the first place the screen holds whole;
// when none does, the one that covers least of the window, kept on the screen. `stacked` boxes
// already open there push this one down by a title bar each, so that every one stays in sight.
QPoint besideWindow(const QRect& window, const QSize& box, const QRect& screen, int stacked);

// A message for the user, beside the window it belongs to rather than over its controls. Not
// modal: a deck that plays keeps its loop, effects and readouts going while the user reads.
// Shown while the program has the keyboard, it takes it; Return (or OK) closes it; it deletes
// itself once closed. Event thread only.
class ErrorBox : public QMessageBox {
    Q_OBJECT
public:
    ErrorBox(const QString& title, const QString& message, QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Where the desktop places the boxes itself (Wayland), the move is ignored.
    void placeBesideWindow();
};

}  // namespace turnova::ui
