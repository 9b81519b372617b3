/*
 * Checks the contrast arithmetic against known figures, then applies it to the widgets of a real
 * Form1. Texts go in through the deck panel, and the outcome is read back from the widget: its
 * palette, its tooltip and the pixels it draws when grabbed. Path displays are compared pixel for
 * pixel with a plain text box dressed the same way, and sliders are dragged with synthetic mouse
 * events. The widget tests each build and show a form of their own, and need the application
 * object that main creates before the run.
 */
#include <algorithm>
#include <iostream>
#include <map>
#include <string>

#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "ui/deck_view.h"
#include "ui/form1.h"
#include "ui/path_field.h"
#include "ui/readable_text.h"

namespace turnova::ui {
namespace {

using engine::Field;
using engine::Side;

// WCAG 2.x success criterion 1.4.3 (level AA): normal-size text.
constexpr double kMinimumContrast = 4.5;

struct KnownContrast {
    QRgb a, b;
    double ratio;  // as WCAG's own examples and common checkers give it
};

TEST(ContrastRatio, MatchesKnownFigures) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance, so white and black
    // give 1.05 / 0.05 = 21. The swapped pair shows that the order of the arguments does not
    // matter, and two equal colours give the lowest ratio there is, 1.
    const KnownContrast cases[] = {
        {qRgb(0, 0, 0), qRgb(255, 255, 255), 21.0},
        {qRgb(255, 255, 255), qRgb(0, 0, 0), 21.0},
        {qRgb(119, 119, 119), qRgb(119, 119, 119), 1.0},
        {qRgb(0x76, 0x76, 0x76), qRgb(255, 255, 255), 4.54},  // the lightest grey passing AA on white
        {qRgb(0x77, 0x77, 0x77), qRgb(255, 255, 255), 4.48},
        {qRgb(0xBE, 0xBE, 0xBE), qRgb(0xEF, 0xEF, 0xEF), 1.62},
        {qRgb(255, 0, 0), qRgb(255, 255, 255), 4.00},
        {qRgb(0, 0, 255), qRgb(255, 255, 255), 8.59},
    };
    for (const KnownContrast& c : cases) {
        SCOPED_TRACE(QColor(c.a).name().toStdString() + " on " + QColor(c.b).name().toStdString());
        // Half a unit of the second decimal, because the expected figures are rounded to two. It
        // still keeps 4.48 and 4.54 apart, which lie on either side of the 4.5 limit.
        EXPECT_NEAR(contrastRatio(QColor(c.a), QColor(c.b)), c.ratio, 0.005);
    }
}

TEST(ContrastRatio, ReachesTheAimWithTheLightestColourOnTheWay) {
    // The dim grey starts at 1.62 on this background, below each aim, so a colour further towards
    // black has to be found.
    const QColor background(0xEF, 0xEF, 0xEF), dim(0xBE, 0xBE, 0xBE), black(0, 0, 0);
    for (double aim : {3.0, 4.5, 7.0}) {
        SCOPED_TRACE(aim);
        const QColor found = reachContrast(background, dim, black, aim);
        EXPECT_GE(contrastRatio(background, found), aim);
        // For an aim of 4.5 the result must lie from 4.5 up to just under 4.635. Returning black
        // at once would reach the aim but fail here.
        EXPECT_LT(contrastRatio(background, found), aim * 1.03) << "no darker than it needs";
    }
    EXPECT_EQ(reachContrast(background, dim, dim, 4.5), dim) << "the end of the way when none reaches";
    // The end of the way is paler than its start here, so moving at all would lose contrast.
    EXPECT_EQ(reachContrast(background, black, dim, 4.5), black) << "already readable stays";
}

// The text of a rendered text box against its background: the most common colour inside the
// frame is the background, the one furthest from it is the text.
double renderedContrast(QLineEdit* edit, QRgb* text = nullptr) {
    QStyleOptionFrame panel;
    panel.initFrom(edit);
    // initFrom() leaves the line width unset. The style insets the contents by it, and frame
    // pixels let into the count could pass for text.
    panel.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, edit);
    const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &panel, edit);
    const QImage image = edit->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    // Glyph strokes cover fewer pixels than the blank space around them, so the highest count is
    // the background's.
    const QColor background(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    // 1 is a colour's ratio with itself: a box drawn in a single colour returns 1 and leaves
    // `text` untouched. Smoothed glyph edges are blends of text and background, so the largest
    // ratio comes from the core of a stroke.
    double best = 1;
    for (const auto& [rgb, count] : counts) {
        if (const double ratio = contrastRatio(background, QColor(rgb)); ratio > best) {
            best = ratio;
            if (text) *text = rgb;
        }
    }
    return best;
}

struct DisabledField {
    Field field;
    const char* left;
    const char* right;
    const char* text;  // what the engine shows there
};

// Each row holds the same readout on both decks; the object names follow no common pattern, so
// both are spelled out.
const DisabledField kDisabledFields[] = {
    {Field::FrequencyReadout, "Text1", "Text23", "44100"},
    {Field::PathDisplay, "Text12", "Text13", "/musica/a.wav"},
    {Field::AmplitudeMirror, "Text9", "Text15", "3000"},
    {Field::InversionPeriod, "Text11", "Text14", "2000"},  // disabled while the inversion runs
};

TEST(Readouts, DisabledFieldsStayDisabledAndTheirTextReadsOnTheirBackground) {
    Form1 form;
    form.show();
    for (Side side : {Side::Left, Side::Right}) {
        for (const DisabledField& row : kDisabledFields) {
            const char* name = side == Side::Left ? row.left : row.right;
            SCOPED_TRACE(name);
            auto* edit = form.findChild<QLineEdit*>(name);
            ASSERT_NE(edit, nullptr);
            // Without a text there would be no glyphs to measure, and the rendered contrast would
            // come out as 1.
            form.deck(side).setText(row.field, row.text);
            // The other rows are not touched here, so the check below also proves that the form
            // itself keeps them disabled, even after a text is set.
            if (row.field == Field::InversionPeriod) form.deck(side).setFieldEnabled(row.field, false);
            EXPECT_FALSE(edit->isEnabled());
            const QPalette palette = edit->palette();
            const double byPalette = contrastRatio(palette.color(QPalette::Disabled, QPalette::Base),
                                                   palette.color(QPalette::Disabled, QPalette::Text));
            QRgb drawn = 0;
            const double byRendering = renderedContrast(edit, &drawn);
            EXPECT_GE(byPalette, kMinimumContrast);
            EXPECT_GE(byRendering, kMinimumContrast);
            // Five per cent either way: a palette contrast of 8 allows a rendered one from 7.6 to
            // 8.4.
            EXPECT_NEAR(byRendering, byPalette, byPalette * 0.05)
                << "the text is drawn in the palette's colour, at most a little lighter at its edges";
            EXPECT_NE(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Active, QPalette::Text))
                << "a disabled field still looks disabled";
            std::cerr << "[" << name << "] contrast " << byPalette << ":1 by the palette, " << byRendering
                      << ":1 as rendered (text " << QColor(drawn).name().toStdString() << " on "
                      << palette.color(QPalette::Disabled, QPalette::Base).name().toStdString() << ")\n";
        }
    }
}

// Both path displays, with the texts the engine writes there: a path, a load's progress, the
// path again.
class PathDisplay : public testing::TestWithParam<Side> {
protected:
    // Looking up a PathField rather than a QLineEdit also checks the widget's type. A fatal
    // failure here keeps the test body from running with a null `edit`.
    void SetUp() override {
        form.show();
        edit = form.findChild<PathField*>(GetParam() == Side::Left ? "Text12" : "Text13");
        ASSERT_NE(edit, nullptr);
    }
    // A plain text box like the path display, showing `text` from its start.
    QImage plainShowing(const QString& text) {
        // A child of the form, so that it inherits the same style. It lies over the real field
        // until it is destroyed on return, which does not matter, as grab() renders just the
        // widget it is called on.
        QLineEdit plain(&form);
        plain.setGeometry(edit->geometry());
        plain.setFont(edit->font());
        plain.setPalette(edit->palette());
        plain.setEnabled(edit->isEnabled());
        plain.setText(text);
        // setText() leaves the cursor at the end, which scrolls a long text to its tail; position
        // 0 brings the start back into view.
        plain.setCursorPosition(0);
        plain.show();
        return plain.grab().toImage();
    }
    Form1 form;
    PathField* edit = nullptr;
};

TEST_P(PathDisplay, ALongPathShowsItsFileNameAndIsWholeInTextAndTooltip) {
    const std::string name = "Artist Name - A Very Long Song Title (Extended Club Mix).wav";
    const std::string path = "/home/dj/Musica/serata del sabato/set di apertura/" + name;
    engine::DeckPanel& panel = form.deck(GetParam());
    panel.setText(Field::PathDisplay, path);
    EXPECT_EQ(panel.text(Field::PathDisplay), path) << "what the engine reads is whole";
    EXPECT_EQ(edit->toolTip().toStdString(), path);

    const QString shown = edit->shownText();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    // How much of the name fits depends on font and width, so just the last 20 characters are
    // required: "tended Club Mix).wav".
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(name.substr(name.size() - 20)))) << shown.toStdString();
    const QImage drawn = edit->grab().toImage();
    EXPECT_EQ(drawn, plainShowing(shown)) << "drawn as a text box showing the end";
    // Shows that the picture comparison can tell the two ends of the path apart.
    EXPECT_NE(drawn, plainShowing(QString::fromStdString(path))) << "not the path's start";

    panel.setText(Field::PathDisplay, "caricamento… 45%");
    EXPECT_EQ(edit->shownText(), "caricamento… 45%");
    EXPECT_EQ(edit->grab().toImage(), plainShowing("caricamento… 45%")) << "a text that fits shows as it is";
    // The same path must give the same shortened text again, with nothing left over from the
    // progress message.
    panel.setText(Field::PathDisplay, path);
    EXPECT_EQ(panel.text(Field::PathDisplay), path);
    EXPECT_EQ(edit->toolTip().toStdString(), path);
    EXPECT_EQ(edit->shownText(), shown);
}

TEST_P(PathDisplay, AShortPathShowsWhole) {
    form.deck(GetParam()).setText(Field::PathDisplay, "/a.wav");
    EXPECT_EQ(edit->shownText(), "/a.wav");
    EXPECT_EQ(edit->toolTip(), "/a.wav");
    EXPECT_EQ(edit->grab().toImage(), plainShowing("/a.wav"));
}

INSTANTIATE_TEST_SUITE_P(BothDecks, PathDisplay, testing::Values(Side::Left, Side::Right),
                         [](const auto& info) { return info.param == Side::Left ? "Left" : "Right"; });

// Asks the style where the handle lies, in the slider's own coordinates. The option is filled by
// hand because QSlider::initStyleOption() is protected. A press beside the handle would not start
// a drag.
QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

TEST(Sliders, ShowTheirValueInTheirTooltipAndWhileDragged) {
    Form1 form;
    form.show();
    for (const char* name : {"Slider1", "Slider2", "Slider3", "Slider4", "Slider5", "Slider6"}) {
        SCOPED_TRACE(name);
        auto* slider = form.findChild<QSlider*>(name);
        ASSERT_NE(slider, nullptr);
        // One above the minimum leaves room to drag to the right.
        slider->setValue(slider->minimum() + 1);
        EXPECT_EQ(slider->toolTip(), QString::number(slider->minimum() + 1));

        // Taken after setValue(), which moves the handle.
        const QPoint from = handleCentre(slider);
        QTest::mousePress(slider, Qt::LeftButton, {}, from);
        ASSERT_TRUE(slider->isSliderDown());
        QTest::mouseMove(slider, from + QPoint(slider->width() / 3, 0));
        EXPECT_GT(slider->value(), slider->minimum() + 1) << "the handle moved";
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), QString::number(slider->value())) << "while dragged";
        // Released where the move ended, so that the value stays the dragged one.
        QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(slider->width() / 3, 0));
        EXPECT_EQ(slider->toolTip(), QString::number(slider->value()));
        // The application has a single tooltip, shared by the sliders, so this one is dismissed
        // before the next is tried.
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace turnova::ui
