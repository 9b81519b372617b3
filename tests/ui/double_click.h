#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>

namespace turnova::ui {

// What a real double click delivers: press, release, double click, release. QTest::mouseDClick
// alone selects no list item.
inline void doubleClick(QWidget* widget, QPoint pos) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

}  // namespace turnova::ui
