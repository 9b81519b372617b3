#pragma once

#include <QPushButton>

namespace turnova::ui {

// A push button too narrow for its caption written across: the caption's letters are drawn one
// under the other. text() stays the caption as given.
class StackedCaptionButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace turnova::ui
