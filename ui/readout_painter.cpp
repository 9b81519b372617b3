#include "ui/readout_painter.h"

#include <algorithm>

#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace turnova::ui {

ReadoutPainter::ReadoutPainter(QWidget* window) : QObject(window), window_(window) {
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &ReadoutPainter::showPending);
}

void ReadoutPainter::write(QLineEdit* readout, const QString& text) {
    const auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == readout; });
    if (waiting != pending_.end()) {
        waiting->second = text;
        return;
    }
    if (readout->text() == text) return;
    pending_.emplace_back(readout, text);
    if (frameTimer_.isActive()) return;
    const auto wait = std::max(lastShown_ + frame() - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    // Rounded up to Qt's whole milliseconds, so that two frames of boxes are never closer than one.
    frameTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

QString ReadoutPainter::text(const QLineEdit* readout) const {
    const auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == readout; });
    return waiting != pending_.end() ? waiting->second : readout->text();
}

void ReadoutPainter::showPending() {
    // Into the boxes even while the window is not exposed: Qt paints nothing then, and the
    // boxes are right when it is shown again.
    for (auto& [readout, text] : pending_) {
        readout->setText(text);
        // A number wider than its box shows its sign and first digits, not its tail.
        readout->setCursorPosition(0);
    }
    pending_.clear();
    lastShown_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration ReadoutPainter::frame() const {
    const QScreen* screen = window_->screen();
    const double hz = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : kFallbackRefreshHz;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

}  // namespace turnova::ui
