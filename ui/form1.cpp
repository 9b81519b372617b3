#include "ui/form1.h"

#include <cstdio>
#include <exception>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "engine/player.h"
#include "ui/app_icon.h"
#include "ui/deck_view.h"
#include "ui/error_box.h"
#include "ui/event_wait.h"
#include "ui/file_browser.h"
#include "ui/readout_painter.h"
#include "ui/notice_panel.h"

namespace turnova::ui {

Form1::Form1(QWidget* parent)
    : QWidget(parent), readouts_(new ReadoutPainter(this)), eventWait_(std::make_unique<EventWait>()) {
    setObjectName("Form1");
    setWindowTitle(kWindowTitle);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The controls reach 815 x 609 pixels; the window's given size is used as the client area
    // so that the frame the window manager adds can clip nothing.
    setFixedSize(toPixels(kClientWidthTwips), toPixels(kClientHeightTwips));
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    for (engine::Side side : {engine::Side::Left, engine::Side::Right}) {
        DeckActions actions{
            .command = [this, side](Command command) { dispatch(side, command); },
            .mode =
                [this, side](engine::Mode mode) {
                    guarded([this, side, mode] {
                        if (player_) player_->modeButton(side, mode);
                    });
                },
            .doubleDelayChanged =
                [this, side] {
                    guarded([this, side] {
                        if (player_) player_->doubleDelayChanged(side);
                    });
                },
            .fileChosen =
                [this, side](const std::string& path) {
                    guarded([this, side, &path] {
                        if (player_) player_->chooseFile(side, path);
                    });
                },
            .error = [this](const std::string& message) { showError(message); },
        };
        (side == engine::Side::Left ? left_ : right_) =
            std::make_unique<DeckView>(side, this, *readouts_, std::move(actions));
    }
    notice_ = new NoticePanel(this);
}

Form1::~Form1() = default;

DeckView& Form1::deck(engine::Side side) { return side == engine::Side::Left ? *left_ : *right_; }

void Form1::completeAfterFirstFrame() {
    setWindowIcon(appIcon());
    left_->browser().start();
    right_->browser().start();
}

void Form1::centreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame's size is known once the window exists; before that the client's is the guess.
    QRect frame(QPoint(0, 0), frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void Form1::dispatch(engine::Side side, Command command) {
    guarded([this, side, command] {
        if (!player_) return;
        engine::Player& p = *player_;
        switch (command) {
        case Command::Play: p.play(side); break;
        case Command::Stop: p.stop(side); break;
        case Command::Reset: p.resetButton(side); break;
        case Command::Sweep: p.sweepButton(side); break;
        case Command::Forced: p.forcedPositionButton(side); break;
        case Command::DoubleVoice: p.doubleVoiceButton(side); break;
        case Command::Inversion: p.inversionButton(side); break;
        case Command::PanSwap: p.panSwapButton(side); break;
        }
    });
}

// Nothing may be thrown through Qt's event delivery: a handler that fails says so and the
// window goes on.
void Form1::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

void Form1::processPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Form1::processEventsUntil(std::chrono::steady_clock::time_point deadline) { eventWait_->until(deadline); }

void Form1::showError(const std::string& message) {
    std::fprintf(stderr, "turnova: %s\n", message.c_str());  // the log keeps what the box said
    openBox(QString::fromStdString(message), QMessageBox::Critical);
}

bool Form1::desktopPlacesBoxes() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void Form1::showNotice(const std::string& message, bool logged) {
    if (!logged) std::fprintf(stderr, "turnova: %s\n", message.c_str());
    const QString text = QString::fromStdString(message);
    if (desktopPlacesBoxes())
        notice_->tell(text);
    else
        openBox(text, QMessageBox::Information);
}

void Form1::openBox(const QString& text, QMessageBox::Icon icon) {
    // Pressing play again on the same bad file says nothing new: the box already open comes up.
    for (ErrorBox* open : findChildren<ErrorBox*>(Qt::FindDirectChildrenOnly)) {
        if (open->isVisible() && open->text() == text) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* box = new ErrorBox(kWindowTitle, text, this);
    box->setIcon(icon);
    box->show();
}

void Form1::quit() {
    quitRequested_ = true;
    // Ends the outermost event loop once every nested pump above it has returned.
    QCoreApplication::quit();
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    centreOnScreen();
}

// A fixed-size window has nothing to maximize, but the frame Qt draws itself on Wayland offers the
// button whatever the window's flags say, and Qt 6.8 then takes the compositor's maximized size:
// the window goes back to its own, once the maximized frame is out (a compositor passes over a
// request that comes before it).
void Form1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    static constexpr Qt::WindowStates kLarger = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() != QEvent::WindowStateChange || !(windowState() & kLarger)) return;
    QTimer::singleShot(0, this, [this] {
        if (windowState() & kLarger) setWindowState(windowState() & ~kLarger);
    });
}

void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    if (player_)
        player_->end();
    else
        quit();
}

}  // namespace turnova::ui
