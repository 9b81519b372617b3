#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPoint>

#include "platform/input/window_input.h"

namespace turnova::ui {

// An application-wide event filter that tells the window input what the program's own windows
// see: pointer motion in pixels between successive moves, the Escape key, and the loss of focus.
// Events pass on untouched. Event thread only.
class WindowInputFeed : public QObject {
    Q_OBJECT
public:
    explicit WindowInputFeed(std::shared_ptr<input::WindowInput> input, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<input::WindowInput> input_;
    std::optional<QPoint> last_;  // pixels, global; the previous move's position
};

}  // namespace turnova::ui
