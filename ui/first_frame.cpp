#include "ui/first_frame.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace turnova::ui {

namespace {

// Ends the wait once the window's first paint has been delivered: the loop's next round, after
// the paint has reached the display.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QEventLoop& loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, &loop_, &QEventLoop::quit);
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& loop_;
};

}  // namespace

void awaitFirstFrame(QWidget& window, std::chrono::milliseconds limit) {
    QEventLoop loop;
    FirstPaint paint(loop);
    window.installEventFilter(&paint);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // A click this early waits for the decks, which are not wired to the window yet.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    window.removeEventFilter(&paint);
}

}  // namespace turnova::ui
