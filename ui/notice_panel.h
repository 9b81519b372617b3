#pragma once

#include <QFrame>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;

namespace turnova::ui {

// A notice the user must read before going on (no output, background input only in the window),
// inside the window in the space between the two decks, which holds no control. Where the desktop
// places the boxes itself (Wayland), a box lands where the desktop likes, often over the controls
// of a deck that plays; in here it hides none, goes with the window and closes with it. Small:
// a long text scrolls. Event thread only.
class NoticePanel : public QFrame {
    Q_OBJECT
public:
    // Its place in the window, in pixels of the client area: between the decks' lamps, from the
    // first row of effect buttons to the last row of lamps.
    static QRect place();

    explicit NoticePanel(QWidget* window);

    // Shows `message` below any still shown (one already there is not added again) and, while
    // the program has the keyboard, takes it: Return (or OK) closes the notice.
    void tell(const QString& message);
    // Everything it says, the messages one per paragraph.
    QString text() const;

private:
    QLabel* label_;
    QPushButton* ok_;
};

}  // namespace turnova::ui
