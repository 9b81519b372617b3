/*
 * Checks that clicks on the deck controls reach the player and that what the player writes comes
 * back to the widgets. The first test gives a DeckView callbacks that record requests and compares
 * these with a table written out by hand; the others join a Form1 to an engine::Player over fake
 * sound and input. Play runs its loop inside the click that starts it, so those tests queue a
 * zero-delay timer before clicking, and its body runs when the loop lets Qt handle events. The
 * control table supplies most of the object names by which widgets are found.
 */
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/engine/engine_rig.h"
#include "tests/ui/double_click.h"

#include "engine/mouse_modes.h"
#include "engine/player.h"
#include "ui/control_table.h"
#include "ui/deck_view.h"
#include "ui/file_browser.h"
#include "ui/form1.h"
#include "ui/lamp_widget.h"
#include "ui/readout_painter.h"

namespace turnova::ui {
namespace {

namespace fs = std::filesystem;

using engine::Field;
using engine::LampState;
using engine::Mode;
using engine::Side;

// The control table's row of the given kind or binding, where the test finds a control's name.
const ControlSpec& rowOf(ControlKind kind) {
    // Finds the first row of that kind, so it suits a kind with one row, such as the file list. A
    // missing row throws instead of dereferencing end().
    const auto row = std::ranges::find(deckControls(), kind, &ControlSpec::kind);
    if (row == deckControls().end()) throw std::invalid_argument("no control of that kind in the table");
    return *row;
}
// Commands, modes, readout fields and lamps all convert to a Binding, so this overload serves each
// of them.
const ControlSpec& rowOf(const Binding& binding) {
    const auto row = std::ranges::find(deckControls(), binding, &ControlSpec::binding);
    if (row == deckControls().end()) throw std::invalid_argument("no control with that binding in the table");
    return *row;
}
QString nameOf(const ControlSpec& row, Side side) {
    // The length is passed along, so the name need not end in a null character.
    return QString::fromUtf8(row.name(side).data(), static_cast<qsizetype>(row.name(side).size()));
}

// What a click asks of the player: a command, or a mouse mode's button.
using Request = std::variant<Command, Mode>;

// Which button asks for what, written out here rather than read from the control table, so that
// a table that swaps two bindings fails: the controls' names are the window's, the users' scripts'.
struct ButtonRow {
    const char* left;
    const char* right;
    Request request;
};
// The test clicks in this order, so it is also the order in which the requests must arrive. Each
// row names the left deck's button first: Play is Command12 on the left and Command14 on the
// right.
const ButtonRow kButtons[] = {
    {"Command12", "Command14", Command::Play},      {"Command13", "Command11", Command::Stop},
    {"Command1", "Command24", Mode::Remix},         {"Command2", "Command23", Mode::Frequency},
    {"Command3", "Command21", Mode::Volume},        {"Command4", "Command22", Mode::Pan},
    {"Command5", "Command20", Command::Reset},      {"Command6", "Command19", Command::Sweep},
    {"Command7", "Command18", Command::Forced},     {"Command8", "Command17", Command::DoubleVoice},
    {"Command9", "Command16", Command::PanSwap},    {"Command10", "Command15", Command::Inversion},
};
// The double voice's delay slider, the one slider whose every change is reported.
constexpr const char* kDelaySlider[] = {"Slider3", "Slider4"};  // left, right

TEST(DeckWiring, EveryButtonSendsItsCommandAndOnlyTheDelaySliderReportsChanges) {
    for (Side side : {Side::Left, Side::Right}) {
        SCOPED_TRACE(side == Side::Left ? "left deck" : "right deck");
        QWidget window;
        window.resize(826, 621);
        std::vector<Request> requests;
        int delayChanges = 0;
        // Declared before deck, which is given a reference to it, and after window. Locals are
        // destroyed in reverse, so the deck goes first, while the painter and the variables its
        // callbacks capture still exist.
        ReadoutPainter readouts(&window);
        DeckView deck(side, &window, readouts,
                      {.command = [&](Command c) { requests.push_back(c); },
                       .mode = [&](Mode m) { requests.push_back(m); },
                       .doubleDelayChanged = [&] { ++delayChanges; },
                       .fileChosen = {},
                       .error = {}});
        window.show();
        std::vector<Request> expected;
        for (const ButtonRow& row : kButtons) {
            const char* name = side == Side::Left ? row.left : row.right;
            auto* button = window.findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            QTest::mouseClick(button, Qt::LeftButton);
            expected.push_back(row.request);
        }
        // Comparing whole sequences also catches a button that sends nothing, sends twice or sends
        // something extra.
        EXPECT_EQ(requests, expected);
        // Catches a button added to the control table but not to kButtons, which the loop above
        // would never click.
        const auto buttons = std::ranges::count(deckControls(), ControlKind::Button, &ControlSpec::kind);
        EXPECT_EQ(static_cast<std::size_t>(buttons), std::size(kButtons)) << "a button this test does not know";

        for (const ControlSpec& row : deckControls()) {
            if (row.kind != ControlKind::Slider) continue;
            auto* slider = window.findChild<QSlider*>(nameOf(row, side));
            ASSERT_NE(slider, nullptr) << row.role;
            // QSlider emits no change when set to the value it already has, so a slider starting
            // at its maximum would prove nothing below.
            ASSERT_NE(slider->value(), row.range.maximum) << row.role;
            // The difference from this count ties a report to the one slider just moved.
            const int before = delayChanges;
            slider->setValue(row.range.maximum);
            const bool delay = nameOf(row, side) == kDelaySlider[side == Side::Left ? 0 : 1];
            EXPECT_EQ(delayChanges - before, delay ? 1 : 0) << row.role;
        }
        // If no slider in the table had the expected name, each check above would expect 0 and
        // could pass. The total rules that out, and also shows that the button clicks reported no
        // change.
        EXPECT_EQ(delayChanges, 1) << "the delay slider is the table's";
    }
}

// The real window driving the real player over fake devices.
class WindowWithPlayer : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        songs = fs::temp_directory_path() / ("turnova-wiring-" + std::to_string(::getpid()));
        fs::create_directories(songs);
        // One byte is enough, since the sound is a fake and these files are not meant to be
        // decoded.
        for (const char* name : {"a.wav", "b.wav"}) std::ofstream(songs / name) << "x";
        player.load();
        form.setPlayer(&player);
        form.show();
        // Both lists then show a.wav in row 0 and b.wav in row 1, which the tests below rely on.
        for (Side side : {Side::Left, Side::Right}) form.deck(side).browser().setDirectory(songs.string());
    }
    void TearDown() override {
        // The player is destroyed before the form, so the form has to let go of its pointer first.
        form.setPlayer(nullptr);
        fs::remove_all(songs);
    }
    QListWidget* fileList(Side side) { return form.findChild<QListWidget*>(nameOf(rowOf(ControlKind::FileList), side)); }
    // The rectangle is in the viewport's coordinates, which is why the tests click
    // list->viewport() and not the list itself.
    QPoint rowCentre(QListWidget* list, int row) { return list->visualItemRect(list->item(row)).center(); }
    QString text(Field field, Side side = Side::Left) {
        return form.findChild<QLineEdit*>(nameOf(rowOf(field), side))->text();
    }
    QPushButton* button(const Binding& binding, Side side = Side::Left) {
        return form.findChild<QPushButton*>(nameOf(rowOf(binding), side));
    }
    LampWidget* lamp(engine::Lamp which, Side side = Side::Left) {
        return form.findChild<LampWidget*>(nameOf(rowOf(which), side));
    }

    fs::path songs;
    engine::testing::LoggingSound sound;
    engine::testing::ScriptedInput input;
    Form1 form;
    // Stays last: it is built from the sound, the input and the form, and must be destroyed before
    // them.
    engine::Player player{sound, input, form.deck(Side::Left), form.deck(Side::Right), form};
};

TEST_F(WindowWithPlayer, ChoosingAFileShowsItsPathLeftOnDoubleRightOnSingleClick) {
    QListWidget* left = fileList(Side::Left);
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowCentre(left, 1));
    // On the left deck a single click chooses nothing, so the path is still empty.
    EXPECT_EQ(text(Field::PathDisplay), "");
    doubleClick(left->viewport(), rowCentre(left, 1));
    EXPECT_EQ(text(Field::PathDisplay).toStdString(), (songs / "b.wav").string());
    EXPECT_EQ(player.deck(Side::Left).path, (songs / "b.wav").string());

    QListWidget* right = fileList(Side::Right);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, rowCentre(right, 0));
    EXPECT_EQ(text(Field::PathDisplay, Side::Right).toStdString(), (songs / "a.wav").string());
    // The right deck's choice must leave the left deck's path alone.
    EXPECT_EQ(text(Field::PathDisplay).toStdString(), (songs / "b.wav").string());
}

TEST_F(WindowWithPlayer, TheChosenPathsStayWhileTheListsFollowTheDisk) {
    QListWidget* left = fileList(Side::Left);
    QListWidget* right = fileList(Side::Right);
    doubleClick(left->viewport(), rowCentre(left, 1));
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, rowCentre(right, 0));
    const std::string leftPath = (songs / "b.wav").string(), rightPath = (songs / "a.wav").string();

    // One file comes and one goes, so the count stays at 2 and cannot show a refresh by itself.
    // The wait below therefore also looks for c.wav in row 1, where b.wav was.
    std::ofstream(songs / "c.wav") << "x";
    fs::remove(songs / "b.wav");
    for (QListWidget* list : {left, right}) {
        // qWaitFor handles events while it waits, which lets the lists update themselves; a plain
        // sleep would not.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return list->count() == 2 && list->item(1)->text() == "c.wav"; }, 1000))
            << list->objectName().toStdString();
    }
    EXPECT_EQ(text(Field::PathDisplay).toStdString(), leftPath) << "the chosen file went, its path stays until another is chosen";
    EXPECT_EQ(player.deck(Side::Left).path, leftPath);
    EXPECT_EQ(text(Field::PathDisplay, Side::Right).toStdString(), rightPath);
    EXPECT_EQ(player.deck(Side::Right).path, rightPath);
    EXPECT_EQ(right->currentRow(), 0) << "the right deck's choice is still selected";
}

TEST_F(WindowWithPlayer, PlayRunsItsLoopUntilStopIsClickedInsideIt) {
    QListWidget* left = fileList(Side::Left);
    doubleClick(left->viewport(), rowCentre(left, 0));
    // Values unlike the readouts' first texts and unlike those stop writes.
    sound.nextFrequency = 22050;
    sound.nextVolume = -300;
    sound.nextPan = 250;
    bool stoppedInside = false;
    // Queued before Play is clicked, because that click does not return until the loop has ended.
    // The timer can then fire only from inside the loop.
    QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(player.deck(Side::Left).playing, engine::kTrue);
        EXPECT_TRUE(QTest::qWaitFor([&] { return text(Field::FrequencyReadout) == "22050"; }))
            << "the loop's readouts reach the window";
        // Read without another wait, so it must have arrived together with the frequency. The
        // readout is not the raw value: a volume of -300 shows as -200, and the pan of 250 shows
        // negated.
        EXPECT_EQ(text(Field::VolumeReadout), "-200") << "in the same frame";
        EXPECT_EQ(text(Field::PanReadoutNegated), "-250");
        QTest::mouseClick(button(Command::Stop), Qt::LeftButton);
        stoppedInside = true;
    });
    QTest::mouseClick(button(Command::Play), Qt::LeftButton);
    // Nothing handles events between queuing the timer and the click, so a true value here means
    // Stop was clicked while Play was still running.
    EXPECT_TRUE(stoppedInside);
    EXPECT_EQ(sound.madeFrom, std::vector<std::string>{(songs / "a.wav").string()});
    // These are the values stop writes, all different from the ones the loop showed. Only the
    // first is waited for; the rest must come with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(Field::FrequencyReadout) == "44100"; }));
    EXPECT_EQ(text(Field::VolumeReadout), "100");
    EXPECT_EQ(text(Field::PanReadoutNegated), "0");
    EXPECT_EQ(text(Field::PanReadout), "0");
    EXPECT_EQ(lamp(engine::Lamp::Remix)->state(), LampState::Off);
    EXPECT_FALSE(button(Mode::Remix)->isEnabled());
    EXPECT_FALSE(form.quitRequested());
}

TEST_F(WindowWithPlayer, TheCloseBoxEndsEveryLoopAndAsksTheEventLoopToQuit) {
    for (Side side : {Side::Left, Side::Right}) {
        QListWidget* list = fileList(side);
        doubleClick(list->viewport(), rowCentre(list, 0));
    }
    QTimer::singleShot(0, &form, [&] {
        // Queued before the right deck's Play, whose click blocks in its own loop. The close
        // therefore arrives while both loops are running, the right one nested in the left.
        QTimer::singleShot(0, &form, [&] { form.close(); });
        QTest::mouseClick(button(Command::Play, Side::Right), Qt::LeftButton);  // nested inside the left loop
    });
    // Returns only when the nested right loop and then the left one have ended; a loop that missed
    // the close would hang the test here.
    QTest::mouseClick(button(Command::Play), Qt::LeftButton);
    EXPECT_TRUE(player.ended());
    EXPECT_TRUE(form.quitRequested());
    // One fade-out serves both decks, while the two sounds made show that both loops really
    // started.
    EXPECT_EQ(sound.fadeOuts, 1);
    EXPECT_EQ(sound.madeFrom.size(), 2u);
}

TEST_F(WindowWithPlayer, AModeButtonTurnsOnItsOwnLampOnItsOwnDeckOnly) {
    const auto lampsOf = [&](Side side) {
        std::vector<LampState> states;
        for (const engine::ModeSpec& m : engine::kMouseModes) states.push_back(lamp(m.lamp, side)->state());
        return states;
    };
    for (Side side : {Side::Left, Side::Right}) {
        SCOPED_TRACE(side == Side::Left ? "left deck" : "right deck");
        const Side other = side == Side::Left ? Side::Right : Side::Left;
        // Taken anew for each side. When the right deck has its turn, the left deck's last mode is
        // still On from the first pass and must stay so.
        const std::vector<LampState> othersBefore = lampsOf(other);
        // The first round takes each lamp from its initial black to red, which is LampState::Off.
        for (const engine::ModeSpec& m : engine::kMouseModes) {
            QTest::mouseClick(button(m.mode, side), Qt::LeftButton);
            EXPECT_EQ(lamp(m.lamp, side)->state(), LampState::Off) << "black turns red, not green";
        }
        // In the second round each click must light its own lamp and put out the one before: after
        // the second button, lamp 2 is On and lamp 1 is Off again.
        for (const engine::ModeSpec& m : engine::kMouseModes) {
            QTest::mouseClick(button(m.mode, side), Qt::LeftButton);
            // Both loops walk the same array by reference, so equal addresses mean the same mode.
            for (const engine::ModeSpec& n : engine::kMouseModes)
                EXPECT_EQ(lamp(n.lamp, side)->state(), &n == &m ? LampState::On : LampState::Off);
        }
        EXPECT_EQ(lampsOf(other), othersBefore) << "the other deck's lamps stay as they were";
    }
}

TEST_F(WindowWithPlayer, EscapeSeenByARunningLoopEndsTheProgram) {
    QListWidget* list = fileList(Side::Left);
    doubleClick(list->viewport(), rowCentre(list, 0));
    // Set from inside the loop, so the key is seen by a loop already running and not by a read
    // made before it.
    QTimer::singleShot(0, &form, [&] { input.escapeAtRead = input.keyReads; });  // the next read sees it
    // Stop is not clicked in this test, so the click returns only because Escape ended the loop.
    QTest::mouseClick(button(Command::Play), Qt::LeftButton);
    EXPECT_TRUE(player.ended());
    EXPECT_TRUE(form.quitRequested());
}

}  // namespace
}  // namespace turnova::ui
