/*
 * Builds one deck's widgets from the control table and lets the engine read and write them by enum
 * value. The constructor walks the table once: makeControl creates each widget, stores the bound
 * ones by index and connects clicks and slider changes to the DeckActions callbacks. Only then
 * does bindRules attach the text rules, since a rule may involve a box from another row, and last
 * the file browser takes over the three lists. Afterwards user events go out through actions_,
 * while engine calls come in through the DeckPanel overrides. Readout boxes are written and read
 * through the shared ReadoutPainter, other boxes directly.
 */
#include "ui/deck_view.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolTip>

#include "ui/file_browser.h"
#include "ui/lamp_widget.h"
#include "ui/number_field_rules.h"
#include "ui/path_field.h"
#include "ui/readable_text.h"
#include "ui/readout_painter.h"
#include "ui/stacked_caption_button.h"

namespace turnova::ui {

namespace {

// The size is passed because a string_view need not end in a null character.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Enumerator values serve as array indices here and below, so they must stay under the matching
// count (kFieldCount, kLampCount, kSliderCount) that sizes the array.
std::size_t at(engine::Field field) { return static_cast<std::size_t>(field); }
std::size_t at(engine::Lamp lamp) { return static_cast<std::size_t>(lamp); }
std::size_t at(engine::Slider slider) { return static_cast<std::size_t>(slider); }

// A text box as the change rules see it; writing it fires its textChanged, hence its own rule.
class LineEditField : public TextField {
public:
    // Borrows the box without owning it; bindRules makes one on the stack for each signal.
    explicit LineEditField(QLineEdit* edit) : edit_(edit) {}
    std::string text() const override { return edit_->text().toStdString(); }
    // QLineEdit emits textChanged only when the text really differs, so a rule that writes back
    // the same text does not run again.
    void setText(const std::string& text) override { edit_->setText(QString::fromStdString(text)); }

private:
    QLineEdit* edit_;
};

// Word wrap breaks only between words: a word wider than the label would be cut, so the font
// shrinks until the longest word fits (down to a legible floor).
void fitWordsToWidth(QLabel* label, int width) {
    // Words are measured one by one, since the label wraps between them. An empty caption counts
    // as fitting and keeps its font.
    const QStringList words = label->text().split(' ', Qt::SkipEmptyParts);
    QFont font = label->font();
    // QFontInfo gives the size in pixels even when the font was set in points, where
    // QFont::pixelSize() would return -1.
    const int original = QFontInfo(font).pixelSize();
    for (int size = original; size >= 8; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        const bool fits = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return metrics.horizontalAdvance(word) <= width;
        });
        if (fits || size == 8) break;
    }
    // When the first size fits, no font is set and the label goes on following its parent's.
    if (font.pixelSize() != original) label->setFont(font);
}

// Narrow number boxes must show a whole pan as the mouse sets it ("-9999"): the font shrinks
// until it fits inside the frame and the text margins (down to a legible floor).
void fitNumbersToWidth(QLineEdit* edit, int width) {
    constexpr int kFrameAndMargins = 8;  // pixels: a 2-pixel frame and a 2-pixel margin a side
    QFont font = edit->font();
    const int original = QFontInfo(font).pixelSize();
    for (int size = original; size >= 8; --size) {
        font.setPixelSize(size);
        // A box 48 pixels wide leaves 40 for the digits; if "-9999" is still wider at 8 pixels,
        // the loop ends and that size is used.
        if (QFontMetrics(font).horizontalAdvance(QStringLiteral("-9999")) <= width - kFrameAndMargins) break;
    }
    if (font.pixelSize() != original) edit->setFont(font);
}

// A slider's value is in its tooltip, and beside its handle while the handle is dragged: the
// bare groove says nothing of how far a delay or a step has gone.
void showValueWhileDragged(QSlider* slider) {
    const auto showAtHandle = [slider] {
        // Maps the handle's position to a pixel along the groove: in a range of 0 to 100 on a
        // slider 200 pixels wide, position 50 gives x = 100.
        const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(),
                                                      slider->sliderPosition(), slider->width());
        QToolTip::showText(slider->mapToGlobal(QPoint(x, slider->height() / 2)),
                           QString::number(slider->sliderPosition()), slider);
    };
    slider->setToolTip(QString::number(slider->value()));
    // valueChanged also covers the keyboard and setValue calls, so the tooltip follows changes
    // made without dragging.
    QObject::connect(slider, &QSlider::valueChanged, slider,
                     [slider](int value) { slider->setToolTip(QString::number(value)); });
    // Shows the value as soon as the handle is pressed, before any movement.
    QObject::connect(slider, &QSlider::sliderPressed, slider, showAtHandle);
    QObject::connect(slider, &QSlider::sliderMoved, slider, showAtHandle);
}

}  // namespace

DeckView::DeckView(engine::Side side, QWidget* window, ReadoutPainter& readouts, DeckActions actions)
    : QObject(window), side_(side), readouts_(readouts), actions_(std::move(actions)) {
    QComboBox* drives = nullptr;
    QListWidget* directories = nullptr;
    QListWidget* files = nullptr;
    for (const ControlSpec& row : deckControls()) {
        QWidget* control = makeControl(row, window);
        // The casts rely on makeControl creating exactly these classes for these kinds; change
        // both together.
        switch (row.kind) {
        case ControlKind::DriveList: drives = static_cast<QComboBox*>(control); break;
        case ControlKind::DirectoryList: directories = static_cast<QListWidget*>(control); break;
        case ControlKind::FileList: files = static_cast<QListWidget*>(control); break;
        default: break;
        }
    }
    bindRules();
    browser_ = std::make_unique<FileBrowser>(
        drives, directories, files,
        side == engine::Side::Left ? FileBrowser::Gesture::DoubleClick
                                   : FileBrowser::Gesture::SingleClick,
        [this](const std::string& path) {
            // Any callback in DeckActions may be left empty, and calling an empty std::function
            // throws, hence the test before every call.
            if (actions_.fileChosen) actions_.fileChosen(path);
        },
        [this](const std::string& message) {
            if (actions_.error) actions_.error(message);
        });
}

// Defined here, where FileBrowser is a complete type, because unique_ptr needs that to delete it.
// The widgets are not deleted here: they are children of the window.
DeckView::~DeckView() = default;

QWidget* DeckView::makeControl(const ControlSpec& row, QWidget* window) {
    QWidget* control = nullptr;
    switch (row.kind) {
    case ControlKind::DriveList: control = new QComboBox(window); break;
    case ControlKind::DirectoryList:
    case ControlKind::FileList: control = new QListWidget(window); break;
    case ControlKind::TextBox: {
        QLineEdit* edit = (row.flags & control_flag::kPath) ? new PathField(window) : new QLineEdit(window);
        edit->setText(qtext(row.textOf(side_)));
        // The width comes from the table because the widget gets its geometry only at the end of
        // makeControl.
        fitNumbersToWidth(edit, toPixels(row.place(side_).width));
        makeDisabledTextReadable(edit);
        // A box without a Field binding is only shown: the engine cannot reach it, and its readout
        // flag is not recorded.
        if (auto* field = std::get_if<engine::Field>(&row.binding)) {
            fields_[at(*field)] = edit;
            readout_[at(*field)] = (row.flags & control_flag::kReadout) != 0;
        }
        // Only noted here and connected later in bindRules, so the initial text set above triggers
        // no rule.
        if (row.rule != ChangeRule::None) ruled_.emplace_back(edit, row.rule);
        control = edit;
        break;
    }
    case ControlKind::Button: {
        QPushButton* button = (row.flags & control_flag::kStackedCaption)
                                  ? new StackedCaptionButton(qtext(row.textOf(side_)), window)
                                  : new QPushButton(qtext(row.textOf(side_)), window);
        if (auto* command = std::get_if<Command>(&row.binding)) {
            const Command what = *command;
            // Play and Stop stay out of the list, so setEffectButtonsEnabled(false) leaves them
            // usable. Mode buttons are all in it.
            if (what != Command::Play && what != Command::Stop) effectButtons_.push_back(button);
            connect(button, &QPushButton::clicked, this, [this, what] {
                if (actions_.command) actions_.command(what);
            });
        } else if (auto* mode = std::get_if<engine::Mode>(&row.binding)) {
            const engine::Mode which = *mode;
            effectButtons_.push_back(button);
            connect(button, &QPushButton::clicked, this, [this, which] {
                if (actions_.mode) actions_.mode(which);
            });
        }
        control = button;
        break;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(qtext(row.textOf(side_)), window);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fitWordsToWidth(label, toPixels(row.place(side_).width));
        control = label;
        break;
    }
    case ControlKind::Lamp: {
        auto* lamp = new LampWidget(window);
        if (auto* which = std::get_if<engine::Lamp>(&row.binding)) lamps_[at(*which)] = lamp;
        control = lamp;
        break;
    }
    case ControlKind::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, window);
        // The range must come before the value: a new QSlider runs from 0 to 99, so a value of 500
        // set first would be cut to 99. The value in turn precedes the connections, so setting it
        // up reports no change.
        slider->setRange(row.range.minimum, row.range.maximum);
        slider->setValue(row.range.value);
        showValueWhileDragged(slider);
        if (auto* which = std::get_if<engine::Slider>(&row.binding)) {
            sliders_[at(*which)] = slider;
            // Only this slider reports its changes to the player; the others are read when needed
            // through slider().
            if (*which == engine::Slider::DoubleDelay)
                connect(slider, &QSlider::valueChanged, this, [this] {
                    if (actions_.doubleDelayChanged) actions_.doubleDelayChanged();
                });
        }
        control = slider;
        break;
    }
    }
    control->setObjectName(qtext(row.name(side_)));
    const Twips& place = row.place(side_);
    control->setGeometry(toPixels(place.left), toPixels(place.top), toPixels(place.width),
                         toPixels(place.height));
    if (!row.tooltip.empty()) control->setToolTip(qtext(row.tooltip));
    if (row.flags & control_flag::kDisabled) control->setEnabled(false);
    // A child hidden explicitly stays hidden when the window is shown, until something shows it.
    if (row.flags & control_flag::kHidden) control->setVisible(false);
    return control;
}

void DeckView::bindRules() {
    // Null when no table row binds this field; the Amplitude rule is then not connected at all.
    QLineEdit* mirror = fields_[at(engine::Field::AmplitudeMirror)];
    for (auto [edit, rule] : ruled_) {
        if (rule == ChangeRule::SweepBound) {
            // The connection keeps its own copy of the pointer, because the loop's pair is gone by
            // the time the signal fires.
            connect(edit, &QLineEdit::textChanged, this, [edit = edit] {
                LineEditField bound(edit);
                sweepBoundChanged(bound);
            });
        } else if (rule == ChangeRule::Amplitude && mirror) {
            connect(edit, &QLineEdit::textChanged, this, [edit = edit, mirror] {
                LineEditField amplitude(edit);
                LineEditField opposite(mirror);
                amplitudeChanged(amplitude, opposite);
            });
        }
    }
}

// The lamp must be bound by a table row, since that is what fills lamps_. The same holds for the
// fields and sliders looked up below.
engine::LampState DeckView::lamp(engine::Lamp which) const { return lamps_[at(which)]->state(); }

void DeckView::setLamp(engine::Lamp which, engine::LampState state) {
    lamps_[at(which)]->setState(state);
}

// A readout is read back from the painter, where setText wrote it, rather than from the box.
std::string DeckView::text(engine::Field which) const {
    const QLineEdit* edit = fields_[at(which)];
    return (readout_[at(which)] ? readouts_.text(edit) : edit->text()).toStdString();
}

void DeckView::setText(engine::Field which, const std::string& text) {
    QLineEdit* edit = fields_[at(which)];
    if (readout_[at(which)]) {
        readouts_.write(edit, QString::fromStdString(text));
        return;
    }
    // Fires textChanged at once, so the box's rule has already run, and perhaps rewritten the
    // text, before the cursor moves to the start.
    edit->setText(QString::fromStdString(text));
    // A number wider than its box shows its sign and first digits, not its tail.
    edit->setCursorPosition(0);
}

void DeckView::setFieldEnabled(engine::Field which, bool enabled) {
    fields_[at(which)]->setEnabled(enabled);
}

int DeckView::slider(engine::Slider which) const { return sliders_[at(which)]->value(); }

// Covers the buttons collected by makeControl: the modes and every command but Play and Stop.
void DeckView::setEffectButtonsEnabled(bool enabled) {
    for (QPushButton* button : effectButtons_) button->setEnabled(enabled);
}

}  // namespace turnova::ui
