#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

class QLineEdit;
class QWidget;

namespace turnova::ui {

// The screens whose refresh rate Qt cannot tell are taken to refresh at the common rate.
constexpr double kFallbackRefreshHz = 60.0;

// The readouts a control loop writes on every pass, thousands of times a second, put into their
// boxes at most once a frame of the window's screen, so that they are laid out and painted at
// the display's rate rather than the loop's. What was written last is what the boxes show at
// their next paint, and what text() reads at once. Event thread only.
class ReadoutPainter : public QObject {
    Q_OBJECT
public:
    explicit ReadoutPainter(QWidget* window);

    void write(QLineEdit* readout, const QString& text);
    // The last text written, whether or not it is in its box yet.
    QString text(const QLineEdit* readout) const;

private:
    void showPending();
    std::chrono::steady_clock::duration frame() const;

    QWidget* window_;
    std::vector<std::pair<QLineEdit*, QString>> pending_;  // a few readouts, written since the last frame
    QTimer frameTimer_;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace turnova::ui
