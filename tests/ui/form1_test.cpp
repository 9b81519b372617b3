/*
 * Checks a two-deck window from three directions: against the control table, against figures and
 * names written out by hand, and through the panel interface by which the engine reads and writes
 * each deck. Most tests use the form that the fixture makes and shows; the number-field tests
 * build a new Form1 per case or per deck, since their expected texts depend on the texts a form
 * starts with. User actions go in as key clicks or slider moves and are read back from the panel
 * or the widget, and engine writes go in through the panel and are read back likewise. Pan
 * readouts reach their box later than the panel, so those checks run the event loop until the text
 * arrives.
 */
#include "ui/form1.h"

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/player.h"
#include "ui/control_table.h"
#include "ui/deck_view.h"
#include "ui/lamp_widget.h"
#include "ui/notice_panel.h"
#include "ui/path_field.h"
#include "ui/stacked_caption_button.h"

// In QRect's own namespace, where GoogleTest looks for it: a failed place reads as one.
static void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

namespace turnova::ui {
namespace {

using engine::Field;
using engine::LampState;
using engine::Side;

// Other classes give a null QString, which becomes an empty std::string. The table's textOf() must
// therefore be empty for lists, lamps and sliders, or the first test fails.
QString widgetText(const QWidget* w) {
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<const QPushButton*>(w)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    return {};
}

// The length goes along with the pointer, so the name need not end in a null character.
QString nameOf(const ControlSpec& row, Side side) {
    return QString::fromUtf8(row.name(side).data(), static_cast<qsizetype>(row.name(side).size()));
}

// Whether the widget is what a control of this kind (and flags) is made as.
bool isMadeAs(const QWidget* w, const ControlSpec& row) {
    // There is no default: a kind added to the table but not here falls through to the final
    // false, and the test reports it.
    switch (row.kind) {
    case ControlKind::DriveList: return qobject_cast<const QComboBox*>(w);
    case ControlKind::DirectoryList:
    case ControlKind::FileList: return qobject_cast<const QListWidget*>(w);
    case ControlKind::TextBox:
        // qobject_cast also accepts subclasses, so it is the flagged rows that demand the special
        // class; an unflagged row passes with any QLineEdit.
        return (row.flags & control_flag::kPath) ? qobject_cast<const PathField*>(w) != nullptr
                                                 : qobject_cast<const QLineEdit*>(w) != nullptr;
    case ControlKind::Button:
        return (row.flags & control_flag::kStackedCaption) ? qobject_cast<const StackedCaptionButton*>(w) != nullptr
                                                           : qobject_cast<const QPushButton*>(w) != nullptr;
    case ControlKind::Label: return qobject_cast<const QLabel*>(w);
    case ControlKind::Lamp: return qobject_cast<const LampWidget*>(w);
    case ControlKind::Slider: return qobject_cast<const QSlider*>(w);
    }
    return false;
}

// GoogleTest makes a new fixture object for each test, so a lamp lit or a text written in one test
// does not carry over to the next.
class Form1Test : public testing::Test {
protected:
    void SetUp() override { form.show(); }
    template <class T = QWidget>
    T* child(const char* name) {
        // The lookup matches class as well as name, so a widget of the wrong class counts as
        // missing. GoogleTest's ASSERT macros need a function returning void, so a miss is
        // recorded here and null goes back to the caller.
        T* w = form.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    Form1 form;
};

// Goes from the table to the window: each row is looked up once per deck, and the trace names the
// control in whatever fails below it.
TEST_F(Form1Test, EveryControlOfTheTableHasItsNameKindTextAndState) {
    for (const ControlSpec& row : deckControls()) {
        for (Side side : {Side::Left, Side::Right}) {
            const QString name = nameOf(row, side);
            SCOPED_TRACE(name.toStdString());
            const QList<QWidget*> found = form.findChildren<QWidget*>(name);
            // Exactly one, so a duplicated name fails as a missing one does. It has to be an
            // ASSERT, because front() on an empty list is undefined.
            ASSERT_EQ(found.size(), 1);
            const QWidget* w = found.front();
            EXPECT_TRUE(isMadeAs(w, row)) << w->metaObject()->className();
            EXPECT_EQ(widgetText(w).toStdString(), row.textOf(side));
            EXPECT_EQ(w->isEnabled(), !(row.flags & control_flag::kDisabled));
            // The masked flag is an integer; comparing it with 0 gives the bool that isHidden() is
            // held against.
            EXPECT_EQ(w->isHidden(), (row.flags & control_flag::kHidden) != 0);
            if (auto* slider = qobject_cast<const QSlider*>(w)) {
                EXPECT_EQ(slider->orientation(), Qt::Horizontal);
                EXPECT_EQ(slider->minimum(), row.range.minimum);
                EXPECT_EQ(slider->maximum(), row.range.maximum);
                EXPECT_EQ(slider->value(), row.range.value);
                // Sliders are held to their starting value, not to the row's tooltip: a slider
                // starting at 1 must show "1".
                EXPECT_EQ(w->toolTip(), QString::number(row.range.value)) << "a slider's tooltip is its value";
            } else {
                EXPECT_EQ(w->toolTip().toStdString(), row.tooltip);
            }
        }
    }
}

// The reverse of the test above: it starts from the window's widgets and looks each one up in the
// table.
TEST_F(Form1Test, HasNoControlBeyondTheTableAndClipsNone) {
    std::set<QString> named;
    for (const ControlSpec& row : deckControls())
        for (Side side : {Side::Left, Side::Right})
            named.insert(nameOf(row, side));
    int controls = 0;
    // Direct children only, because lists and combo boxes own inner widgets, such as viewports,
    // that have no row in the table.
    for (const QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The notice between the decks is the window's own, not a deck's control.
        if (w->isWindow() || qobject_cast<const NoticePanel*>(w)) continue;
        ++controls;
        const std::string name = w->objectName().toStdString();
        EXPECT_TRUE(named.count(w->objectName())) << "not in the table: " << name;
        EXPECT_TRUE(QRect(QPoint(0, 0), form.size()).contains(w->geometry())) << name << " reaches past the window";
        // A caption wider than its control is cut; a label wraps between words, so a word is.
        const QFontMetrics metrics(w->font());
        // Stacked captions are left out because the width measured here is that of the whole
        // caption on a single line.
        if (auto* button = qobject_cast<const QPushButton*>(w); button && !qobject_cast<const StackedCaptionButton*>(w)) {
            EXPECT_LE(metrics.horizontalAdvance(button->text()), w->width()) << name << ": " << button->text().toStdString();
        }
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            // Empty parts are skipped, so a caption with six spaces between two words is measured
            // as those two words alone.
            for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
                EXPECT_LE(metrics.horizontalAdvance(word), w->width()) << name << ": " << word.toStdString();
        }
    }
    // The set holds each name once, so a second widget with a known name passes the lookup above
    // but makes this count too high.
    EXPECT_EQ(controls, static_cast<int>(named.size()));
}

// The window's client area, in pixels: the design's 12390 x 9315 twips at 15 twips a pixel.
constexpr QSize kClientArea(826, 621);
// Pixels from the left: the left deck's controls end before it, the right deck's begin at it.
constexpr int kDecksMeetAt = 416;

// The layout as the user sees it, stated apart from the table the window is built from: every
// shown control inside the client area and in its own deck's half, and no two overlapping, but
// for a caption reaching down into the field below it and two buttons sharing a border pixel.
TEST_F(Form1Test, ControlsStandInsideTheClientAreaAndOverlapOnlyWhereMeant) {
    const QRect client(QPoint(0, 0), kClientArea);
    std::vector<const QWidget*> shown;
    // Hidden widgets take no room on screen, so they may lie over others without failing.
    for (const QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && !w->isHidden()) shown.push_back(w);
    ASSERT_FALSE(shown.empty());
    for (const QWidget* w : shown)
        EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString() << " reaches past the client area";
    for (const ControlSpec& row : deckControls()) {
        for (Side side : {Side::Left, Side::Right}) {
            const QWidget* w = form.findChild<QWidget*>(nameOf(row, side));
            // An absent widget is passed over here; the table test already reports it.
            if (!w || w->isHidden()) continue;
            // QRect::right() is left + width - 1, the last pixel inside. The left file list, at x
            // 208 and 177 wide, ends at 384; a left control may reach 415 at most, and a right one
            // may start at 416.
            const bool inItsHalf = side == Side::Left ? w->geometry().right() < kDecksMeetAt
                                                      : w->geometry().left() >= kDecksMeetAt;
            EXPECT_TRUE(inItsHalf) << w->objectName().toStdString() << " stands in the other deck's half";
        }
    }
    // The label must start higher than the field, so a label lying level with its field or
    // starting below it still counts as a fault in the layout. The caller asks in both orders
    // because either widget of a pair may come first.
    const auto captionOver = [](const QWidget* caption, const QWidget* field) {
        return qobject_cast<const QLabel*>(caption) && qobject_cast<const QLineEdit*>(field) &&
               caption->geometry().top() < field->geometry().top();
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Starting at i + 1 takes each pair once and never sets a widget against itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const QWidget* a = shown[i];
            const QWidget* b = shown[j];
            const QRect both = a->geometry().intersected(b->geometry());
            // Rectangles that only stand side by side share no pixel, so their intersection is
            // empty and they pass.
            if (both.isEmpty()) continue;
            // One pixel in either direction is enough: buttons side by side share a column,
            // buttons one above the other share a row.
            const bool sharedBorder = qobject_cast<const QPushButton*>(a) && qobject_cast<const QPushButton*>(b) &&
                                      (both.width() == 1 || both.height() == 1);
            EXPECT_TRUE(captionOver(a, b) || captionOver(b, a) || sharedBorder)
                << a->objectName().toStdString() << " and " << b->objectName().toStdString() << " overlap";
        }
    }
}

// Facts of the layout written out here, once, so that a wrong table is caught: a deck's control
// count, a corner of the window's controls and the sides, and a caption's spacing.
TEST_F(Form1Test, TheTableHoldsTheLayoutsFixedFacts) {
    // Rows are counted, not widgets: each row serves both sides, so 43 rows make 86 lookups in the
    // loops above.
    EXPECT_EQ(deckControls().size(), 43u);
    struct FixedPlace {
        const char* name;
        QRect pixels;
    };
    const FixedPlace places[] = {
        {"Fil", {208, 8, 177, 162}},        // the left deck's file list
        {"Command12", {208, 200, 89, 17}},  // the left play button
        {"Shape16", {576, 240, 17, 17}},    // the right Remix lamp
        {"Text15", {760, 584, 41, 19}},     // the right amplitude mirror, in the bottom row
    };
    // geometry() is relative to the parent, so these are client-area pixels whatever the window's
    // place on screen. The last one ends at 760 + 41 = 801 and 584 + 19 = 603, inside 826 x 621.
    for (const FixedPlace& p : places) EXPECT_EQ(child(p.name)->geometry(), p.pixels) << p.name;
    // toStdString() gives UTF-8, so the accented letter matches only while this source is compiled
    // as UTF-8.
    EXPECT_EQ(child<QLabel>("Label1")->text().toStdString(), "velocità      remix") << "six spaces on the left deck";
    EXPECT_EQ(child<QLabel>("Label8")->text().toStdString(), "velocità remix");
}

TEST_F(Form1Test, WindowIsFixedCentredTitledWithACloseBoxOnly) {
    EXPECT_EQ(form.windowTitle().toStdString(), "TURNOVA by Dolvek");
    EXPECT_EQ(form.objectName().toStdString(), "Form1");
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), QSize(826, 621));
    EXPECT_EQ(form.maximumSize(), QSize(826, 621));
    EXPECT_EQ(form.size(), QSize(826, 621));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Called directly, so the icon check need not wait for a frame to be drawn.
    form.completeAfterFirstFrame();
    EXPECT_FALSE(form.windowIcon().isNull()) << "the icon comes once the window is seen";
    const QRect screen = form.screen()->availableGeometry();
    // The frame, title bar included, is what gets centred. One pixel of slack covers the rounding
    // of a centre that falls between two pixels.
    EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
}

// Paints each lamp in all three states and reads the pixels back, so both the stored state and the
// drawing are covered.
TEST_F(Form1Test, LampsAreBlackAtStartAndPaintTheirState) {
    const char* lamps[] = {"Shape1", "Shape2", "Shape3",  "Shape4",  "Shape5",  "Shape6",
                           "Shape7", "Shape8", "Shape9",  "Shape10", "Shape11", "Shape12",
                           "Shape13", "Shape14", "Shape15", "Shape16"};
    for (const char* name : lamps) {
        SCOPED_TRACE(name);
        auto* lamp = child<LampWidget>(name);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->state(), LampState::Unlit);
        const struct {
            LampState state;
            QRgb rgb;
        } colours[] = {{LampState::Unlit, qRgb(0, 0, 0)},
                       {LampState::Off, qRgb(255, 0, 0)},
                       {LampState::On, qRgb(0, 255, 0)}};
        for (const auto& c : colours) {
            lamp->setState(c.state);
            const QImage image = lamp->grab().toImage();
            // The mask drops the alpha byte, leaving red, green and blue to compare.
            EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF, c.rgb & 0xFFFFFF);
            // The corner lies outside the circle and shows what is behind it. In the unlit state
            // this also requires that background to differ from black.
            EXPECT_NE(image.pixel(0, 0), image.pixel(image.width() / 2, image.height() / 2))
                << "a circle, not a square";
        }
        lamp->setState(LampState::Unlit);
    }
}

// The panel addresses controls by role, while the widget names differ per deck; each step acts on
// one end and checks the other, so a role wired to the wrong deck or widget shows up.
TEST_F(Form1Test, EngineSeesLampsFieldsSlidersAndEffectButtonsByRole) {
    for (Side side : {Side::Left, Side::Right}) {
        engine::DeckPanel& panel = form.deck(side);
        const bool left = side == Side::Left;
        EXPECT_EQ(panel.text(Field::FrequencyReadout), "44100");
        EXPECT_EQ(panel.text(Field::VolumeReadout), "0");
        EXPECT_EQ(panel.text(Field::PanReadoutNegated), "");
        EXPECT_EQ(panel.text(Field::PanReadout), "");
        EXPECT_EQ(panel.slider(engine::Slider::SweepStep), 1);

        panel.setLamp(engine::Lamp::Pan, LampState::On);
        EXPECT_EQ(child<LampWidget>(left ? "Shape4" : "Shape13")->state(), LampState::On);
        EXPECT_EQ(panel.lamp(engine::Lamp::Pan), LampState::On);

        // QSlider clamps to its range, so reading back -250 also shows that the range reaches that
        // far.
        child<QSlider>(left ? "Slider3" : "Slider4")->setValue(-250);
        EXPECT_EQ(panel.slider(engine::Slider::DoubleDelay), -250);

        panel.setText(Field::PanReadout, "-7");
        EXPECT_EQ(panel.text(Field::PanReadout), "-7") << "a readout reads back at once";
        QLineEdit* readout = child<QLineEdit>(left ? "Text5" : "Text19");
        // The box is filled from the event loop, which qWaitFor keeps running until the text
        // matches or its timeout ends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return readout->text() == "-7"; })) << "and reaches its box by the next frame";

        panel.setFieldEnabled(Field::InversionPeriod, false);
        EXPECT_FALSE(child(left ? "Text11" : "Text14")->isEnabled());

        const std::vector<const char*> effects =
            left ? std::vector<const char*>{"Command1", "Command2", "Command3", "Command4",
                                            "Command5", "Command6", "Command7", "Command8",
                                            "Command9", "Command10"}
                 : std::vector<const char*>{"Command15", "Command16", "Command17", "Command18",
                                            "Command19", "Command20", "Command21", "Command22",
                                            "Command23", "Command24"};
        panel.setEffectButtonsEnabled(false);
        for (const char* name : effects) EXPECT_FALSE(child(name)->isEnabled()) << name;
        // Disabling the effects must leave these two buttons alone, the play button among them.
        EXPECT_TRUE(child(left ? "Command12" : "Command14")->isEnabled());
        EXPECT_TRUE(child(left ? "Command13" : "Command11")->isEnabled());
        panel.setEffectButtonsEnabled(true);
        for (const char* name : effects) EXPECT_TRUE(child(name)->isEnabled()) << name;
    }
}

// The number-field rules, on the real text boxes of both decks.
struct FieldCase {
    const char* field;   // the field written
    const char* text;    // what is typed into it (after clearing) or what the engine writes
    const char* result;  // its text afterwards
    const char* mirror;  // the amplitude mirror's text afterwards
};

// Each case starts from a new form whose mirror reads 3000, so 3000 in the last column means the
// mirror was not touched. A lone sign becomes 0 in max and min, and values over 100 come down to
// 100: "150" gives "100", "99" stays. The amplitude's mirror is its negation, and a decimal comma
// comes out as a point: "12,5" gives "-12.5". Typing "0" leaves the mirror alone, but "-" turns
// into "0" and sets it to "0". Text that is no number stays as it is.
const FieldCase kFieldCases[] = {
    {"max", "-", "0", "3000"},      {"max", "+", "0", "3000"},      {"max", "150", "100", "3000"},
    {"max", "99", "99", "3000"},    {"max", "abc", "abc", "3000"},  {"min", "-", "0", "3000"},
    {"min", "1000", "100", "3000"}, {"amp", "-", "0", "0"},         {"amp", "25", "25", "-25"},
    {"amp", "0", "0", "3000"},      {"amp", "12,5", "12,5", "-12.5"}, {"amp", "+", "+", "3000"},
    {"amp", "abc", "abc", "3000"},
};

// The object names of one deck's number fields. They cannot be derived from each other: the
// numbers rise from 6 to 9 on the left and fall from 18 to 15 on the right.
struct DeckNames {
    Side side;
    const char* max;
    const char* min;
    const char* amp;
    const char* mirror;
};
const DeckNames kDecks[] = {{Side::Left, "Text6", "Text7", "Text8", "Text9"},
                            {Side::Right, "Text18", "Text17", "Text16", "Text15"}};

// Any key other than "max" and "min" is taken as the amplitude, here and in roleOf(); the two must
// agree, or the typed and the written tests would exercise different fields.
const char* nameOf(const DeckNames& deck, const std::string& field) {
    return field == "max" ? deck.max : field == "min" ? deck.min : deck.amp;
}

Field roleOf(const std::string& field) {
    return field == "max" ? Field::SweepMax : field == "min" ? Field::SweepMin
                                                             : Field::InversionAmplitude;
}

// The user's path: keyClicks sends one character at a time, so the rules also run on each prefix.
// "150" passes through "1" and "15" before the ceiling applies.
TEST_F(Form1Test, NumberFieldRulesRunWhenTyped) {
    for (const DeckNames& deck : kDecks) {
        for (const FieldCase& c : kFieldCases) {
            SCOPED_TRACE(std::string(nameOf(deck, c.field)) + " typed " + c.text);
            Form1 fresh;
            fresh.show();
            auto* edit = fresh.findChild<QLineEdit*>(nameOf(deck, c.field));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            // Selecting everything lets a single Backspace empty the field, whatever it held.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, c.text);
            EXPECT_EQ(edit->text().toStdString(), c.result);
            EXPECT_EQ(fresh.findChild<QLineEdit*>(deck.mirror)->text().toStdString(), c.mirror);
        }
    }
}

// The engine's path: the whole text arrives in one write, with no prefixes, yet must end in the
// same results as typing. The form is not shown, so the rules may not depend on a visible window.
TEST_F(Form1Test, NumberFieldRulesRunWhenTheEngineWrites) {
    for (const DeckNames& deck : kDecks) {
        for (const FieldCase& c : kFieldCases) {
            SCOPED_TRACE(std::string(nameOf(deck, c.field)) + " written " + c.text);
            Form1 fresh;
            engine::DeckPanel& panel = fresh.deck(deck.side);
            panel.setText(roleOf(c.field), c.text);
            EXPECT_EQ(panel.text(roleOf(c.field)), c.result);
            EXPECT_EQ(panel.text(Field::AmplitudeMirror), c.mirror);
        }
    }
}

// Typing a digit in front of a negative bound, and each step of the inversion, as the user and
// the engine do them one after the other on the same fields.
TEST_F(Form1Test, NumberFieldRulesFollowASequenceOfChanges) {
    for (const DeckNames& deck : kDecks) {
        SCOPED_TRACE(deck.min);
        // One form serves the whole sequence, since each step starts from the text the step before
        // it left.
        Form1 fresh;
        fresh.show();
        auto* min = fresh.findChild<QLineEdit*>(deck.min);
        min->setFocus();
        min->setCursorPosition(1);  // "-|2000"
        QTest::keyClicks(min, "99");
        EXPECT_EQ(min->text().toStdString(), "-10000");  // "-992000" is below the floor
        min->setCursorPosition(0);
        // Delete at position 0 takes away only the minus sign, so one key turns the lowest value
        // into a large positive one.
        QTest::keyClick(min, Qt::Key_Delete);
        EXPECT_EQ(min->text().toStdString(), "100");  // "10000" is above the ceiling

        engine::DeckPanel& panel = fresh.deck(deck.side);
        auto* mirror = fresh.findChild<QLineEdit*>(deck.mirror);
        // Each value differs from the one before it, which matters because QLineEdit announces no
        // change when the same text is set again.
        for (const char* amplitude : {"3000", "-3000", "3000"}) {
            panel.setText(Field::InversionAmplitude, amplitude);
            EXPECT_EQ(mirror->text().toStdString(), std::to_string(-std::stoi(amplitude)));
        }
    }
}

// Re-entrant runs, seen from outside: every text the field passes through is announced, the
// nested one (inside the first rule) before the outer announcement's later listeners.
TEST_F(Form1Test, AFieldWrittenInsideItsRuleRunsTheRuleAgain) {
    for (const DeckNames& deck : kDecks) {
        Form1 fresh;
        auto* max = fresh.findChild<QLineEdit*>(deck.max);
        std::vector<std::string> seen;
        // Connected after the form has made its own connections, and Qt calls slots in the order
        // of connection, so the rule runs before this recorder.
        QObject::connect(max, &QLineEdit::textChanged,
                         [&](const QString& text) { seen.push_back(text.toStdString()); });
        fresh.deck(deck.side).setText(Field::SweepMax, "+");
        // Writing "+" announces "+", and the rule hears it first and writes "0". That announces
        // "0" and reaches the recorder while the outer call is still running; only then does the
        // recorder get "+". The last text heard is therefore not the text the field holds.
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "+"}));
        EXPECT_EQ(max->text().toStdString(), "0");
    }
}

}  // namespace
}  // namespace turnova::ui

namespace turnova::ui {
namespace {

TEST_F(Form1Test, EveryTextBoxShowsAWholePanFromItsStart) {
    // The 8 pixels are (2 + 2) on both sides. A box 41 pixels wide, such as Text15, leaves 33 for
    // the five characters.
    for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        // A 2-pixel frame and a 2-pixel text margin on each side.
        EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance("-9999"), edit->width() - 8)
            << edit->objectName().toStdString();
    }
    form.deck(engine::Side::Left).setText(engine::Field::PanReadoutNegated, "-10000");  // one digit too many
    QLineEdit* readout = form.findChild<QLineEdit*>("Text4");
    // An ASSERT, because the cursor check below means nothing until the long text is in the box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readout->text() == "-10000"; }));
    // QLineEdit puts the cursor at the end of a newly set text and scrolls to it, which would push
    // the minus sign of an overlong value out of view.
    EXPECT_EQ(readout->cursorPosition(), 0) << "the sign stays in view";
}

}  // namespace
}  // namespace turnova::ui
