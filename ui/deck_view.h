#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "engine/deck_panel.h"
#include "ui/control_table.h"

class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace turnova::ui {

class FileBrowser;
class LampWidget;
class ReadoutPainter;

// What a deck's controls ask for. Every callback runs on the event thread, inside the event
// that caused it.
struct DeckActions {
    std::function<void(Command)> command;
    std::function<void(engine::Mode)> mode;
    std::function<void()> doubleDelayChanged;
    std::function<void(const std::string& path)> fileChosen;
    std::function<void(const std::string& message)> error;
};

// One deck's controls, made from the control table as children of the window, and what the
// engine sees of them. Event thread only.
class DeckView : public QObject, public engine::DeckPanel {
    Q_OBJECT
public:
    // The deck's readouts reach the screen through `readouts`, which the window shares by both
    // decks and which outlives the view.
    DeckView(engine::Side side, QWidget* window, ReadoutPainter& readouts, DeckActions actions);
    ~DeckView() override;

    engine::Side side() const { return side_; }
    FileBrowser& browser() { return *browser_; }

    engine::LampState lamp(engine::Lamp which) const override;
    void setLamp(engine::Lamp which, engine::LampState state) override;
    std::string text(engine::Field which) const override;
    void setText(engine::Field which, const std::string& text) override;
    void setFieldEnabled(engine::Field which, bool enabled) override;
    int slider(engine::Slider which) const override;
    void setEffectButtonsEnabled(bool enabled) override;

private:
    QWidget* makeControl(const ControlSpec& row, QWidget* window);
    void bindRules();

    engine::Side side_;
    ReadoutPainter& readouts_;
    DeckActions actions_;
    std::array<QLineEdit*, engine::kFieldCount> fields_{};
    std::array<bool, engine::kFieldCount> readout_{};  // shown through readouts_
    std::array<LampWidget*, engine::kLampCount> lamps_{};
    std::array<QSlider*, engine::kSliderCount> sliders_{};
    std::vector<QPushButton*> effectButtons_;
    std::vector<std::pair<QLineEdit*, ChangeRule>> ruled_;
    std::unique_ptr<FileBrowser> browser_;
};

}  // namespace turnova::ui
