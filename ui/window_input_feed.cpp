#include "ui/window_input_feed.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace turnova::ui {

WindowInputFeed::WindowInputFeed(std::shared_ptr<input::WindowInput> input, QObject* parent)
    : QObject(parent), input_(std::move(input)) {}

bool WindowInputFeed::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
        // Every move reaches the top-level QWindow first, whatever widget is under the pointer
        // and whether or not it tracks the mouse; counting only there counts each move once.
        if (watched->isWindowType()) {
            const QPoint here = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (last_) input_->addMotion(here.x() - last_->x(), here.y() - last_->y());
            last_ = here;
        }
        break;
    case QEvent::Leave:
        // Motion outside our windows is not seen; do not count the jump back in as motion.
        if (watched->isWindowType()) last_.reset();
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) input_->setEscape(true);
        break;
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) input_->setEscape(false);
        break;
    }
    case QEvent::ApplicationActivate: input_->setFocused(true); break;
    case QEvent::ApplicationDeactivate:
        input_->setFocused(false);
        last_.reset();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace turnova::ui
