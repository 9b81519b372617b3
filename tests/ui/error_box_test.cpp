/*
 * Checks where error boxes and the notice panel appear and when they go away. The placement rule
 * is tested first as plain geometry, with no window at all, and then on real boxes beside a real
 * window. The remaining tests drive Form1: repeated errors must share one box for as long as it is
 * open, and the notice panel must stay clear of the controls, gather its messages and take the
 * keyboard. Both kinds of message close with Return.
 */
#include "ui/error_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/form1.h"
#include "ui/notice_panel.h"

namespace turnova::ui {
namespace {

// One placement: stacked counts the boxes already open, and at is the expected top left corner of
// the new one.
struct PlaceCase {
    const char* what;
    QRect window;  // with its frame
    QSize box;
    QRect screen;
    int stacked;
    QPoint at;
};

TEST(BesideWindow, GoesWhereItCoversNothingElseWhereItCoversLeast) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize box(360, 140);
    // The sides are tried in the order right, left, below, above, with a gap of 8. In the first
    // case the box starts at 547 + 826 + 8 = 1381 and ends at 1741, within 1920. Each open box
    // moves the next one down by 24, but never off the screen: 40 of them would give 229 + 960 =
    // 1189, which is held at 1080 - 140 = 940. The 849 and 511 are QRect::center() of the window,
    // whose right edge is left + width - 1.
    const PlaceCase cases[] = {
        {"room on the right", {547, 229, 826, 621}, box, screen, 0, {547 + 826 + 8, 229}},
        {"a second box open", {547, 229, 826, 621}, box, screen, 1, {547 + 826 + 8, 229 + 24}},
        {"window at the right edge", {1094, 229, 826, 621}, box, screen, 0, {1094 - 8 - 360, 229}},
        {"no room beside, room below", {0, 0, 1700, 621}, box, screen, 0, {849 - 180, 621 + 8}},
        {"no room beside nor below", {0, 900, 1700, 180}, box, screen, 0, {849 - 180, 900 - 8 - 140}},
        {"a screen on the right of another", {2467, 229, 826, 621}, box, {1920, 0, 1920, 1080}, 0,
         {2467 + 826 + 8, 229}},
        // 1024 x 768: the window all but fills the screen; at the screen's bottom the box covers
        // 66 of the window's rows, at its right edge 261 of its columns.
        {"no room anywhere", {99, 73, 826, 621}, box, {0, 0, 1024, 768}, 0, {511 - 180, 768 - 140}},
        {"stacked past the screen's bottom", {547, 229, 826, 621}, box, screen, 40, {547 + 826 + 8, 1080 - 140}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = besideWindow(c.window, c.box, c.screen, c.stacked);
        EXPECT_EQ(at, c.at) << at.x() << "," << at.y();
        EXPECT_TRUE(c.screen.contains(QRect(at, c.box))) << "always on the screen";
    }
}

TEST(ErrorBoxes, StandBesideTheirWindowAndCloseWithReturn) {
    QWidget window;
    window.setGeometry(20, 20, 300, 200);
    window.show();
    // The box deletes itself after it closes, so the test holds it through a QPointer, which turns
    // null when that happens.
    QPointer<ErrorBox> box = new ErrorBox("TURNOVA by Dolvek", "Impossibile leggere \"x.wav\".", &window);
    box->show();
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_TRUE(box->isWindow());
    EXPECT_FALSE(box->frameGeometry().intersects(window.frameGeometry()))
        << "not over the window's controls";
    EXPECT_TRUE(window.screen()->availableGeometry().contains(box->frameGeometry()));

    QPointer<ErrorBox> next = new ErrorBox("TURNOVA by Dolvek", "Nessun file scelto.", &window);
    next->show();
    EXPECT_FALSE(next->frameGeometry().intersects(window.frameGeometry()));
    EXPECT_GT(next->frameGeometry().top(), box->frameGeometry().top()) << "stacked, not hidden behind the first";
    next->close();

    QTest::keyClick(box, Qt::Key_Return);
    // The box may be deleted at once or only later, so a null pointer counts as closed too.
    EXPECT_FALSE(box && box->isVisible()) << "Return closes the box";
    // No event loop runs here, so a deferred delete has to be delivered by hand before the pointer
    // can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << "and it is gone";
}

// Counts visible boxes only, because a closed one can remain a child of the form until its
// deferred delete runs.
QList<ErrorBox*> openBoxes(const Form1& form) {
    QList<ErrorBox*> open;
    for (ErrorBox* box : form.findChildren<ErrorBox*>(Qt::FindDirectChildrenOnly))
        if (box->isVisible()) open << box;
    return open;
}

TEST(ErrorBoxes, AMessageStillOpenIsRaisedNotShownAgain) {
    Form1 form;
    form.show();
    const std::string bad = "Impossibile caricare il file per il deck sinistro.\n\"/musica/x.wav\": non è un file WAVE.";
    for (int press = 0; press < 3; ++press) form.showError(bad);
    ASSERT_EQ(openBoxes(form).size(), 1) << "three presses of play on a bad file, one box";
    ErrorBox* first = openBoxes(form).front();
    EXPECT_EQ(first->text().toStdString(), bad);

    form.showError("Nessun file scelto per il deck destro: scegliere un file .wav nell'elenco dei file.");
    ASSERT_EQ(openBoxes(form).size(), 2) << "another message has a box of its own";
    // The first message is not the latest one now, so the search for an open box has to look at
    // all of them by text.
    form.showError(bad);
    EXPECT_EQ(openBoxes(form).size(), 2);

    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(openBoxes(form).size(), 1);
    form.showError(bad);
    EXPECT_EQ(openBoxes(form).size(), 2) << "once closed, the message shows again";
}

// Everything a user works with, as the window lays it out: the panel must leave all of it in sight.
QList<QWidget*> controls(const Form1& form, const QWidget* panel) {
    QList<QWidget*> all;
    // The search goes through all levels, but only direct children of the form that are not
    // windows are kept. Their geometry is in the form's coordinates, the same as
    // NoticePanel::place(), so the two can be compared.
    for (QWidget* w : form.findChildren<QWidget*>())
        if (!w->isWindow() && w != panel && !panel->isAncestorOf(w) && w->isVisibleTo(&form) &&
            w->parentWidget() == &form)
            all << w;
    return all;
}

TEST(Notices, StandBetweenTheDecksSayEachMessageOnceAndCloseWithReturn) {
    Form1 form;
    form.show();
    form.activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the keyboard checks below
    // could not work.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* panel = form.findChild<NoticePanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()) << "nothing to say yet";
    const QList<QWidget*> around = controls(form, panel);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_GT(around.size(), 40) << "the decks' controls were not found";
    for (const QWidget* control : around)
        EXPECT_FALSE(NoticePanel::place().intersects(control->geometry()))
            << control->metaObject()->className() << " " << control->objectName().toStdString() << " is under the notice";
    EXPECT_TRUE(form.rect().contains(NoticePanel::place()));

    const QString noOutput = "Nessuna uscita audio.";
    const QString inputOnly = "L'ingresso in background non è disponibile.";
    panel->tell(noOutput);
    panel->tell(inputOnly);
    panel->tell(noOutput);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), NoticePanel::place());
    EXPECT_EQ(panel->text(), noOutput + "\n\n" + inputOnly) << "each message once, in order";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << "the notice did not take the keyboard";
    // The key goes to whatever holds the focus inside the panel, as it would for a user.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(panel->isVisible()) << "Return closes the notice";
    panel->tell(inputOnly);
    EXPECT_EQ(panel->text(), inputOnly) << "once closed, a notice starts afresh";
}

}  // namespace
}  // namespace turnova::ui
