#include "ui/form1.h"

#include <memory>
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
#include "ui/deck_view.h"
#include "ui/lamp_widget.h"

namespace turnova::ui {
namespace {

using engine::Field;
using engine::LampState;
using engine::Side;

struct Place {
    int left, top, width, height;  // twips
};

struct ControlRow {
    const char* name;
    const char* kind;  // Qt class the control is or derives from
    Place place;
    const char* text;  // caption or initial text
    const char* tooltip;  // a slider's is its value
    bool enabled;
    bool hidden;
    int minimum = 0, maximum = 0, value = 0;  // sliders
};

constexpr const char* kMaxTip = "La punta massima di volume, 100 rappresenta il massimo.";
constexpr const char* kMinTip =
    "La punta minima di volume che deve raggiungere in fase di discesa, -2000 è il n° consigliato.";

// Both decks, as the window's layout gives them.
const std::vector<ControlRow> kExpected = {
    {"Dri", "QComboBox", {120, 120, 2895, 315}, "", "", true, false},
    {"Drive1", "QComboBox", {6480, 120, 2895, 315}, "", "", true, false},
    {"Dir", "QListWidget", {120, 480, 2895, 2790}, "", "", true, false},
    {"Dir1", "QListWidget", {6480, 480, 2895, 2790}, "", "", true, false},
    {"Fil", "QListWidget", {3120, 120, 2655, 2430}, "", "", true, false},
    {"File1", "QListWidget", {9480, 120, 2655, 2430}, "", "", true, false},
    {"Text12", "QLineEdit", {3120, 2640, 2655, 285}, "", "", false, false},
    {"Text13", "QLineEdit", {9480, 2640, 2655, 285}, "", "", false, false},
    {"Command12", "QPushButton", {3120, 3000, 1335, 255}, "play", "", true, false},
    {"Command14", "QPushButton", {9480, 3000, 1335, 255}, "play", "", true, false},
    {"Command13", "QPushButton", {4440, 3000, 1335, 255}, "stop", "", true, false},
    {"Command11", "QPushButton", {10800, 3000, 1335, 255}, "stop", "", true, false},
    {"Label1", "QLabel", {1200, 3540, 615, 495}, "velocità      remix", "", true, false},
    {"Label8", "QLabel", {10680, 3540, 615, 495}, "velocità remix", "", true, false},
    {"Text2", "QLineEdit", {600, 3600, 495, 285}, "50", "", true, false},
    {"Text22", "QLineEdit", {11280, 3600, 495, 285}, "50", "", true, false},
    {"Command1", "QPushButton", {2280, 3600, 1095, 255}, "Remix", "", true, false},
    {"Command24", "QPushButton", {9000, 3600, 1095, 255}, "Remix", "", true, false},
    {"Shape1", "turnova::ui::LampWidget", {3480, 3600, 255, 255}, "", "", true, false},
    {"Shape16", "turnova::ui::LampWidget", {8640, 3600, 255, 255}, "", "", true, false},
    {"Text1", "QLineEdit", {600, 4080, 1095, 285}, "44100", "", false, false},
    {"Text23", "QLineEdit", {10680, 4080, 1095, 285}, "44100", "", false, false},
    {"Command2", "QPushButton", {2280, 4080, 1095, 255}, "Frequenza", "", true, false},
    {"Command23", "QPushButton", {9000, 4080, 1095, 255}, "Frequenza", "", true, false},
    {"Shape2", "turnova::ui::LampWidget", {3480, 4080, 255, 255}, "", "", true, false},
    {"Shape15", "turnova::ui::LampWidget", {8640, 4080, 255, 255}, "", "", true, false},
    {"Command5", "QPushButton", {1800, 4080, 255, 1260}, "RESET", "", true, false},
    {"Command20", "QPushButton", {10320, 4080, 255, 1260}, "RESET", "", true, false},
    {"Text3", "QLineEdit", {600, 4560, 1095, 285}, "0", "", true, false},
    {"Text21", "QLineEdit", {10680, 4560, 1095, 285}, "0", "", true, false},
    {"Command3", "QPushButton", {2280, 4560, 1095, 255}, "Volume", "", true, false},
    {"Command21", "QPushButton", {9000, 4560, 1095, 255}, "Volume", "", true, false},
    {"Shape3", "turnova::ui::LampWidget", {3480, 4560, 255, 255}, "", "", true, false},
    {"Shape14", "turnova::ui::LampWidget", {8640, 4560, 255, 255}, "", "", true, false},
    {"Text4", "QLineEdit", {600, 5055, 495, 285}, "", "", true, false},
    {"Text20", "QLineEdit", {10680, 5040, 495, 285}, "", "", true, false},
    {"Text5", "QLineEdit", {1200, 5055, 495, 285}, "", "", true, false},
    {"Text19", "QLineEdit", {11280, 5040, 495, 285}, "", "", true, false},
    {"Command9", "QPushButton", {120, 5055, 345, 270}, "<->", "", true, false},
    {"Command16", "QPushButton", {11880, 5040, 345, 270}, "<->", "", true, false},
    {"Command4", "QPushButton", {2280, 5040, 1095, 255}, "PAN", "", true, false},
    {"Command22", "QPushButton", {9000, 5040, 1095, 255}, "PAN", "", true, false},
    {"Shape4", "turnova::ui::LampWidget", {3480, 5040, 255, 255}, "", "", true, false},
    {"Shape13", "turnova::ui::LampWidget", {8640, 5040, 255, 255}, "", "", true, false},
    {"Text10", "QLineEdit", {840, 5160, 735, 285}, "", "", true, true},
    {"Text24", "QLineEdit", {10920, 5220, 735, 285}, "", "", true, true},
    {"Command6", "QPushButton", {600, 5760, 1935, 375}, "Volume UP/DOWN", "", true, false},
    {"Command19", "QPushButton", {6960, 5760, 1935, 375}, "Volume UP/DOWN", "", true, false},
    {"Shape5", "turnova::ui::LampWidget", {240, 5760, 255, 255}, "", "", true, false},
    {"Shape12", "turnova::ui::LampWidget", {6600, 5760, 255, 255}, "", "", true, false},
    {"Slider1", "QSlider", {2640, 5760, 3135, 255}, "", "1", true, false, 1, 10, 1},
    {"Slider6", "QSlider", {9000, 5760, 3135, 255}, "", "1", true, false, 1, 10, 1},
    {"Label2", "QLabel", {2640, 6285, 345, 195}, "MAX", "", true, false},
    {"Label7", "QLabel", {9000, 6285, 345, 195}, "MAX", "", true, false},
    {"Text6", "QLineEdit", {3120, 6240, 735, 285}, "100", kMaxTip, true, false},
    {"Text18", "QLineEdit", {9480, 6240, 735, 285}, "100", kMaxTip, true, false},
    {"Label3", "QLabel", {4680, 6285, 300, 195}, "MIN", "", true, false},
    {"Label6", "QLabel", {11040, 6285, 300, 195}, "MIN", "", true, false},
    {"Text7", "QLineEdit", {5040, 6240, 735, 285}, "-2000", kMinTip, true, false},
    {"Text17", "QLineEdit", {11400, 6240, 735, 285}, "-2000", kMinTip, true, false},
    {"Command7", "QPushButton", {600, 7080, 1935, 375}, "FORZA VELOCITA'", "", true, false},
    {"Command18", "QPushButton", {6960, 7080, 1935, 375}, "FORZA VELOCITA'", "", true, false},
    {"Shape6", "turnova::ui::LampWidget", {240, 7080, 255, 255}, "", "", true, false},
    {"Shape11", "turnova::ui::LampWidget", {6600, 7080, 255, 255}, "", "", true, false},
    {"Slider2", "QSlider", {2640, 7080, 3135, 255}, "", "0", true, false, -50, 50, 0},
    {"Slider5", "QSlider", {9000, 7080, 3135, 255}, "", "0", true, false, -50, 50, 0},
    {"Command8", "QPushButton", {600, 7920, 1935, 375}, "DOPPIO CANTO", "", true, false},
    {"Command17", "QPushButton", {6960, 7920, 1935, 375}, "DOPPIO CANTO", "", true, false},
    {"Shape7", "turnova::ui::LampWidget", {240, 7920, 255, 255}, "", "", true, false},
    {"Shape10", "turnova::ui::LampWidget", {6600, 7920, 255, 255}, "", "", true, false},
    {"Slider3", "QSlider", {2640, 8040, 3135, 255}, "", "0", true, false, -1000, 1000, 0},
    {"Slider4", "QSlider", {9000, 8040, 3135, 255}, "", "0", true, false, -1000, 1000, 0},
    {"Label4", "QLabel", {3180, 8580, 735, 255}, "velocità", "", true, false},
    {"Label5", "QLabel", {9540, 8580, 735, 255}, "velocità", "", true, false},
    {"Label9", "QLabel", {4800, 8580, 495, 255}, "range", "", true, false},
    {"Label10", "QLabel", {11160, 8580, 495, 255}, "range", "", true, false},
    {"Command10", "QPushButton", {600, 8760, 1935, 375}, "FAST PAN INVERSION", "", true, false},
    {"Command15", "QPushButton", {6960, 8760, 1935, 375}, "FAST PAN INVERSION", "", true, false},
    {"Shape8", "turnova::ui::LampWidget", {240, 8760, 255, 255}, "", "", true, false},
    {"Shape9", "turnova::ui::LampWidget", {6600, 8760, 255, 255}, "", "", true, false},
    {"Text11", "QLineEdit", {3000, 8760, 975, 285}, "2000", "", true, false},
    {"Text14", "QLineEdit", {9360, 8760, 975, 285}, "2000", "", true, false},
    {"Text8", "QLineEdit", {4320, 8760, 615, 285}, "-3000", "", true, false},
    {"Text16", "QLineEdit", {10680, 8760, 615, 285}, "-3000", "", true, false},
    {"Text9", "QLineEdit", {5040, 8760, 615, 285}, "3000", "", false, false},
    {"Text15", "QLineEdit", {11400, 8760, 615, 285}, "3000", "", false, false},
};

QString widgetText(const QWidget* w) {
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<const QPushButton*>(w)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    return {};
}

class Form1Test : public testing::Test {
protected:
    void SetUp() override { form.show(); }
    template <class T = QWidget>
    T* child(const char* name) {
        T* w = form.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    Form1 form;
};

TEST_F(Form1Test, EveryControlHasItsNameKindTextStateAndPlace) {
    for (const ControlRow& row : kExpected) {
        SCOPED_TRACE(row.name);
        const QList<QWidget*> found = form.findChildren<QWidget*>(row.name);
        ASSERT_EQ(found.size(), 1);
        const QWidget* w = found.front();
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->geometry(), QRect(row.place.left / 15, row.place.top / 15,
                                       row.place.width / 15, row.place.height / 15));
        EXPECT_EQ(widgetText(w).toStdString(), row.text);
        EXPECT_EQ(w->toolTip().toStdString(), row.tooltip);
        EXPECT_EQ(w->isEnabled(), row.enabled);
        EXPECT_EQ(w->isHidden(), row.hidden);
        if (auto* slider = qobject_cast<const QSlider*>(w)) {
            EXPECT_EQ(slider->orientation(), Qt::Horizontal);
            EXPECT_EQ(slider->minimum(), row.minimum);
            EXPECT_EQ(slider->maximum(), row.maximum);
            EXPECT_EQ(slider->value(), row.value);
        }
    }
}

TEST_F(Form1Test, HasNoControlBeyondTheTableAndClipsNone) {
    int named = 0;
    for (const QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isWindow()) continue;
        ++named;
        EXPECT_TRUE(QRect(QPoint(0, 0), form.size()).contains(w->geometry()))
            << w->objectName().toStdString();
    }
    EXPECT_EQ(named, static_cast<int>(kExpected.size()));
}

TEST_F(Form1Test, WindowIsFixedCentredTitledWithACloseBoxOnly) {
    EXPECT_EQ(form.windowTitle().toStdString(), "TURNOVA by Dolvek");
    EXPECT_EQ(form.objectName().toStdString(), "Form1");
    EXPECT_EQ(form.minimumSize(), QSize(826, 621));
    EXPECT_EQ(form.maximumSize(), QSize(826, 621));
    EXPECT_EQ(form.size(), QSize(826, 621));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
}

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
            EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF, c.rgb & 0xFFFFFF);
            EXPECT_NE(image.pixel(0, 0), image.pixel(image.width() / 2, image.height() / 2))
                << "a circle, not a square";
        }
        lamp->setState(LampState::Unlit);
    }
}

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

        child<QSlider>(left ? "Slider3" : "Slider4")->setValue(-250);
        EXPECT_EQ(panel.slider(engine::Slider::DoubleDelay), -250);

        panel.setText(Field::PanReadout, "-7");
        EXPECT_EQ(child<QLineEdit>(left ? "Text5" : "Text19")->text().toStdString(), "-7");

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

const FieldCase kFieldCases[] = {
    {"max", "-", "0", "3000"},      {"max", "+", "0", "3000"},      {"max", "150", "100", "3000"},
    {"max", "99", "99", "3000"},    {"max", "abc", "abc", "3000"},  {"min", "-", "0", "3000"},
    {"min", "1000", "100", "3000"}, {"amp", "-", "0", "0"},         {"amp", "25", "25", "-25"},
    {"amp", "0", "0", "3000"},      {"amp", "12,5", "12,5", "-12.5"}, {"amp", "+", "+", "3000"},
    {"amp", "abc", "abc", "3000"},
};

struct DeckNames {
    Side side;
    const char* max;
    const char* min;
    const char* amp;
    const char* mirror;
};
const DeckNames kDecks[] = {{Side::Left, "Text6", "Text7", "Text8", "Text9"},
                            {Side::Right, "Text18", "Text17", "Text16", "Text15"}};

const char* nameOf(const DeckNames& deck, const std::string& field) {
    return field == "max" ? deck.max : field == "min" ? deck.min : deck.amp;
}

Field roleOf(const std::string& field) {
    return field == "max" ? Field::SweepMax : field == "min" ? Field::SweepMin
                                                             : Field::InversionAmplitude;
}

TEST_F(Form1Test, NumberFieldRulesRunWhenTyped) {
    for (const DeckNames& deck : kDecks) {
        for (const FieldCase& c : kFieldCases) {
            SCOPED_TRACE(std::string(nameOf(deck, c.field)) + " typed " + c.text);
            Form1 fresh;
            fresh.show();
            auto* edit = fresh.findChild<QLineEdit*>(nameOf(deck, c.field));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, c.text);
            EXPECT_EQ(edit->text().toStdString(), c.result);
            EXPECT_EQ(fresh.findChild<QLineEdit*>(deck.mirror)->text().toStdString(), c.mirror);
        }
    }
}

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
        Form1 fresh;
        fresh.show();
        auto* min = fresh.findChild<QLineEdit*>(deck.min);
        min->setFocus();
        min->setCursorPosition(1);  // "-|2000"
        QTest::keyClicks(min, "99");
        EXPECT_EQ(min->text().toStdString(), "-10000");  // "-992000" is below the floor
        min->setCursorPosition(0);
        QTest::keyClick(min, Qt::Key_Delete);
        EXPECT_EQ(min->text().toStdString(), "100");  // "10000" is above the ceiling

        engine::DeckPanel& panel = fresh.deck(deck.side);
        auto* mirror = fresh.findChild<QLineEdit*>(deck.mirror);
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
        QObject::connect(max, &QLineEdit::textChanged,
                         [&](const QString& text) { seen.push_back(text.toStdString()); });
        fresh.deck(deck.side).setText(Field::SweepMax, "+");
        EXPECT_EQ(seen, (std::vector<std::string>{"0", "+"}));
        EXPECT_EQ(max->text().toStdString(), "0");
    }
}

}  // namespace
}  // namespace turnova::ui

namespace turnova::ui {
namespace {

TEST_F(Form1Test, EveryTextBoxShowsAWholePanFromItsStart) {
    for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        // A 2-pixel frame and a 2-pixel text margin on each side.
        EXPECT_LE(QFontMetrics(edit->font()).horizontalAdvance("-9999"), edit->width() - 8)
            << edit->objectName().toStdString();
    }
    form.deck(engine::Side::Left).setText(engine::Field::PanReadoutNegated, "-10000");  // one digit too many
    EXPECT_EQ(form.findChild<QLineEdit*>("Text4")->cursorPosition(), 0) << "the sign stays in view";
}

}  // namespace
}  // namespace turnova::ui
