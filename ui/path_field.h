#pragma once

#include <QLineEdit>

namespace turnova::ui {

// A text box for a path. Its text stays whole (what is written is what is read), but a path too
// long for the box is shown by its end, the file's name, after an ellipsis; the tooltip holds
// the whole path. While it has the focus it shows and edits its text as any text box.
// Event thread only.
class PathField : public QLineEdit {
    Q_OBJECT
public:
    explicit PathField(QWidget* parent = nullptr);

    // What the box shows: the text, or its end after an ellipsis when the text does not fit.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect lineRect() const;
};

}  // namespace turnova::ui
