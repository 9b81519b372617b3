#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMessageBox>
#include <QWidget>

#include "engine/deck_panel.h"
#include "ui/control_table.h"

namespace turnova::engine {
class Player;
}

namespace turnova::ui {

class DeckView;
class EventWait;
class ReadoutPainter;
class NoticePanel;

// The window's title, and every message box's.
constexpr const char* kWindowTitle = "TURNOVA by Dolvek";

// The main window: both deck panels, fixed size, centred on the screen, and what the engine
// sees of the window. Event thread only.
class Form1 : public QWidget, public engine::Window {
    Q_OBJECT
public:
    static constexpr int kClientWidthTwips = 12390;
    static constexpr int kClientHeightTwips = 9315;

    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    DeckView& deck(engine::Side side);
    // Where the controls send their commands; null until set (the controls then do nothing).
    void setPlayer(engine::Player* player) { player_ = player; }
    // What waits until the window is seen, so that it shows sooner: its icon, and both browsers
    // listing the drives and going to the current directory.
    void completeAfterFirstFrame();

    void processPendingEvents() override;
    void processEventsUntil(std::chrono::steady_clock::time_point deadline) override;
    void showError(const std::string& message) override;
    // What the user must read before going on (no output, background input only in the window):
    // where the desktop places the boxes (Wayland), inside the window where no control is, so that
    // it never hides a deck that plays; elsewhere in a box beside the window. Logged as showError
    // logs, unless `logged` says it was already.
    void showNotice(const std::string& message, bool logged = false);
    // Whether boxes are placed by the desktop rather than by the program (Wayland).
    static bool desktopPlacesBoxes();
    void quit() override;
    // True once quit() was called; the event loop must then not be entered (or must end).
    bool quitRequested() const { return quitRequested_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void dispatch(engine::Side side, Command command);
    void guarded(const std::function<void()>& handler);
    void centreOnScreen();
    // A box beside the window, or the same one raised when it is open already.
    void openBox(const QString& text, QMessageBox::Icon icon);

    engine::Player* player_ = nullptr;
    ReadoutPainter* readouts_;  // a child of the window, made before the decks
    std::unique_ptr<DeckView> left_;
    std::unique_ptr<DeckView> right_;
    std::unique_ptr<EventWait> eventWait_;
    NoticePanel* notice_;
    bool quitRequested_ = false;
    bool centred_ = false;
};

}  // namespace turnova::ui
