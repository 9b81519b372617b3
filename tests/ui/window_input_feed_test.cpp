/*
 * Sends made-up mouse, key, leave and deactivation events through a WindowInputFeed installed as a
 * filter on the application, and reads what it left in the WindowInput they share. sendEvent()
 * delivers at once, so each result can be checked on the following line.
 */
#include "ui/window_input_feed.h"

#include <memory>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace turnova::ui {
namespace {

class WindowInputFeedTest : public testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 100);
        window.show();
        // Installed after show(), so the events of showing the window are not fed in. show() also
        // creates the native window that windowHandle() returns.
        qApp->installEventFilter(&feed);
    }
    void TearDown() override { qApp->removeEventFilter(&feed); }

    void moveTo(QObject* target, QPoint global) {
        QMouseEvent move(QEvent::MouseMove, QPointF(global - QPoint(50, 50)), QPointF(global),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
    }
    void key(QEvent::Type type, int code, bool autoRepeat = false) {
        QKeyEvent event(type, code, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(&window, &event);
    }

    // Must be declared before `feed`, which is initialised from it.
    std::shared_ptr<input::WindowInput> input = std::make_shared<input::WindowInput>();
    WindowInputFeed feed{input};
    QWidget window;
};

TEST_F(WindowInputFeedTest, MotionIsThePixelsBetweenSuccessiveMoves) {
    QWindow* top = window.windowHandle();
    ASSERT_NE(top, nullptr);
    moveTo(top, {100, 100});
    EXPECT_EQ(input->takeX(), 0) << "the first move only sets where the pointer is";
    moveTo(top, {110, 97});
    moveTo(top, {105, 99});
    // 10 - 5 = 5 across and -3 + 2 = -1 down. Taking a sum also empties it, as the next check
    // relies on.
    EXPECT_EQ(input->takeX(), 5);
    EXPECT_EQ(input->takeY(), -1);
    moveTo(&window, {300, 300});
    EXPECT_EQ(input->takeX(), 0) << "a move seen again by a widget is not counted twice";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(top, &leave);
    // Sets the position afresh; measured from the last one, x = 105, it would add -82.
    moveTo(top, {20, 20});
    moveTo(top, {23, 20});
    EXPECT_EQ(input->takeX(), 3) << "no jump across the time the pointer was outside";
}

TEST_F(WindowInputFeedTest, EscapeDownAndUpAndTheLossOfFocus) {
    key(QEvent::KeyPress, Qt::Key_A);
    EXPECT_FALSE(input->escape());
    key(QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_TRUE(input->escape());
    key(QEvent::KeyRelease, Qt::Key_Escape, true);
    EXPECT_TRUE(input->escape()) << "an auto-repeat release is not the key coming up";
    key(QEvent::KeyRelease, Qt::Key_Escape);
    EXPECT_FALSE(input->escape());

    key(QEvent::KeyPress, Qt::Key_Escape);
    // Once the focus is gone the key's release may go to another program, so Escape must not stay
    // down until it comes.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(input->escape());
}

}  // namespace
}  // namespace turnova::ui
