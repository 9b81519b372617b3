#pragma once

#include <QColor>
#include <QWidget>

#include "engine/deck_panel.h"

namespace turnova::ui {

// A lamp: a filled circle in the colour of its state (black, red or green). Event thread only.
class LampWidget : public QWidget {
    Q_OBJECT
public:
    explicit LampWidget(QWidget* parent = nullptr);

    engine::LampState state() const { return state_; }
    void setState(engine::LampState state);
    static QColor colourOf(engine::LampState state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    engine::LampState state_ = engine::LampState::Unlit;
};

}  // namespace turnova::ui
