#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/ui/double_click.h"

#include "engine/player.h"
#include "ui/deck_view.h"
#include "ui/file_browser.h"
#include "ui/form1.h"
#include "ui/lamp_widget.h"

namespace turnova::ui {
namespace {

namespace fs = std::filesystem;

using engine::Field;
using engine::LampState;
using engine::Side;

struct ButtonRow {
    const char* left;
    const char* right;
    Command command;
};

const ButtonRow kButtons[] = {
    {"Command12", "Command14", Command::Play},      {"Command13", "Command11", Command::Stop},
    {"Command1", "Command24", Command::Remix},      {"Command2", "Command23", Command::Frequency},
    {"Command3", "Command21", Command::Volume},     {"Command4", "Command22", Command::Pan},
    {"Command5", "Command20", Command::Reset},      {"Command6", "Command19", Command::Sweep},
    {"Command7", "Command18", Command::Forced},     {"Command8", "Command17", Command::DoubleVoice},
    {"Command9", "Command16", Command::PanSwap},    {"Command10", "Command15", Command::Inversion},
};

TEST(DeckWiring, EveryButtonSendsItsCommandAndOnlyTheDelaySliderReportsChanges) {
    for (Side side : {Side::Left, Side::Right}) {
        QWidget window;
        window.resize(826, 621);
        std::vector<Command> commands;
        int delayChanges = 0;
        DeckView deck(side, &window,
                      {.command = [&](Command c) { commands.push_back(c); },
                       .doubleDelayChanged = [&] { ++delayChanges; },
                       .fileChosen = {},
                       .error = {}});
        window.show();
        std::vector<Command> expected;
        for (const ButtonRow& row : kButtons) {
            const char* name = side == Side::Left ? row.left : row.right;
            auto* button = window.findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            QTest::mouseClick(button, Qt::LeftButton);
            expected.push_back(row.command);
        }
        EXPECT_EQ(commands, expected);

        const bool left = side == Side::Left;
        for (const char* name : left ? std::vector{"Slider1", "Slider2"} : std::vector{"Slider6", "Slider5"})
            window.findChild<QSlider*>(name)->setValue(5);
        EXPECT_EQ(delayChanges, 0);
        window.findChild<QSlider*>(left ? "Slider3" : "Slider4")->setValue(40);
        EXPECT_EQ(delayChanges, 1);
    }
}

class FakeBuffer : public sound::SoundBuffer {
public:
    void play() override { playing_ = true; }
    void stop() override { playing_ = false; }
    void setPosition(std::int64_t) override {}
    sound::CursorPair cursors() const override { return {}; }
    bool playing() const override { return playing_; }
    std::int32_t volume() const override { return volume_; }
    void setVolume(std::int32_t v) override { volume_ = v; }
    std::int32_t pan() const override { return pan_; }
    void setPan(std::int32_t p) override { pan_ = p; }
    std::int32_t frequency() const override { return frequency_; }
    void setFrequency(std::int32_t f) override { frequency_ = f; }
    std::int32_t fileFrequency() const override { return 44100; }
    std::int64_t sizeBytes() const override { return 4000; }
    bool loading() const override { return false; }
    std::int64_t loadedBytes() const override { return 4000; }

    bool playing_ = false;
    std::int32_t volume_ = -300, pan_ = 250, frequency_ = 22050;
};

class FakeDevice : public sound::SoundDevice {
public:
    explicit FakeDevice(std::vector<std::string>& opened) : opened_(opened) {}
    std::shared_ptr<sound::SoundBuffer> createBufferFromFile(const std::string& path) override {
        opened_.push_back(path);
        return std::make_shared<FakeBuffer>();
    }
    std::vector<std::string>& opened_;
};

class FakeSound : public sound::SoundSystem {
public:
    std::shared_ptr<sound::SoundDevice> openDevice() override {
        return std::make_shared<FakeDevice>(opened);
    }
    void fadeOutAll() override { ++silenced; }
    void freeReleased() override {}
    std::vector<std::string> opened;
    int silenced = 0;
};

class StillMouse : public input::MouseDevice {
public:
    void acquire() override {}
    void readState(input::MouseState& state) override { state = {}; }
};

class EscapeKeyboard : public input::KeyboardDevice {
public:
    explicit EscapeKeyboard(const bool& down) : down_(down) {}
    void acquire() override {}
    void readState(input::KeyState& state) override {
        state = {};
        state.keys[input::kKeyEscape] = down_ ? 0x80 : 0;
    }
    const bool& down_;
};

class FakeInput : public input::InputSystem {
public:
    std::unique_ptr<input::MouseDevice> createMouse() override { return std::make_unique<StillMouse>(); }
    std::unique_ptr<input::KeyboardDevice> createKeyboard() override {
        return std::make_unique<EscapeKeyboard>(escape);
    }
    std::string backendName() const override { return "fake"; }
    std::string fallbackNotice() const override { return {}; }
    bool escape = false;
};

// The real window driving the real player over fake devices.
class WindowWithPlayer : public testing::Test {
protected:
    void SetUp() override {
        songs = fs::temp_directory_path() / ("turnova-wiring-" + std::to_string(::getpid()));
        fs::create_directories(songs);
        for (const char* name : {"a.wav", "b.wav"}) std::ofstream(songs / name) << "x";
        player.load();
        form.setPlayer(&player);
        form.show();
        for (Side side : {Side::Left, Side::Right}) form.deck(side).browser().setDirectory(songs.string());
    }
    void TearDown() override {
        form.setPlayer(nullptr);
        fs::remove_all(songs);
    }
    QListWidget* fileList(Side side) {
        return form.findChild<QListWidget*>(side == Side::Left ? "Fil" : "File1");
    }
    QPoint rowCentre(QListWidget* list, int row) { return list->visualItemRect(list->item(row)).center(); }
    QString text(const char* name) { return form.findChild<QLineEdit*>(name)->text(); }
    QPushButton* button(const char* name) { return form.findChild<QPushButton*>(name); }

    fs::path songs;
    FakeSound sound;
    FakeInput input;
    Form1 form;
    engine::Player player{sound, input, form.deck(Side::Left), form.deck(Side::Right), form};
};

TEST_F(WindowWithPlayer, ChoosingAFileShowsItsPathLeftOnDoubleRightOnSingleClick) {
    QListWidget* left = fileList(Side::Left);
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowCentre(left, 1));
    EXPECT_EQ(text("Text12"), "");
    doubleClick(left->viewport(), rowCentre(left, 1));
    EXPECT_EQ(text("Text12").toStdString(), (songs / "b.wav").string());
    EXPECT_EQ(player.deck(Side::Left).path, (songs / "b.wav").string());

    QListWidget* right = fileList(Side::Right);
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, rowCentre(right, 0));
    EXPECT_EQ(text("Text13").toStdString(), (songs / "a.wav").string());
    EXPECT_EQ(text("Text12").toStdString(), (songs / "b.wav").string());
}

TEST_F(WindowWithPlayer, TheChosenPathsStayWhileTheListsFollowTheDisk) {
    QListWidget* left = fileList(Side::Left);
    QListWidget* right = fileList(Side::Right);
    doubleClick(left->viewport(), rowCentre(left, 1));
    QTest::mouseClick(right->viewport(), Qt::LeftButton, {}, rowCentre(right, 0));
    const std::string leftPath = (songs / "b.wav").string(), rightPath = (songs / "a.wav").string();

    std::ofstream(songs / "c.wav") << "x";
    fs::remove(songs / "b.wav");
    for (QListWidget* list : {left, right}) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return list->count() == 2 && list->item(1)->text() == "c.wav"; }, 1000))
            << list->objectName().toStdString();
    }
    EXPECT_EQ(text("Text12").toStdString(), leftPath) << "the chosen file went, its path stays until another is chosen";
    EXPECT_EQ(player.deck(Side::Left).path, leftPath);
    EXPECT_EQ(text("Text13").toStdString(), rightPath);
    EXPECT_EQ(player.deck(Side::Right).path, rightPath);
    EXPECT_EQ(right->currentRow(), 0) << "the right deck's choice is still selected";
}

TEST_F(WindowWithPlayer, PlayRunsItsLoopUntilStopIsClickedInsideIt) {
    QListWidget* left = fileList(Side::Left);
    doubleClick(left->viewport(), rowCentre(left, 0));
    bool stoppedInside = false;
    QTimer::singleShot(0, &form, [&] {
        EXPECT_EQ(player.deck(Side::Left).playing, engine::kTrue);
        EXPECT_EQ(text("Text1"), "22050") << "the loop's readouts reach the window";
        EXPECT_EQ(text("Text3"), "-200");
        EXPECT_EQ(text("Text4"), "-250");
        QTest::mouseClick(button("Command13"), Qt::LeftButton);
        stoppedInside = true;
    });
    QTest::mouseClick(button("Command12"), Qt::LeftButton);
    EXPECT_TRUE(stoppedInside);
    EXPECT_EQ(sound.opened, std::vector<std::string>{(songs / "a.wav").string()});
    EXPECT_EQ(text("Text1"), "44100");
    EXPECT_EQ(text("Text3"), "100");
    EXPECT_EQ(text("Text4"), "0");
    EXPECT_EQ(text("Text5"), "0");
    EXPECT_EQ(form.findChild<LampWidget*>("Shape1")->state(), LampState::Off);
    EXPECT_FALSE(button("Command1")->isEnabled());
    EXPECT_FALSE(form.quitRequested());
}

TEST_F(WindowWithPlayer, TheCloseBoxEndsEveryLoopAndAsksTheEventLoopToQuit) {
    for (Side side : {Side::Left, Side::Right}) {
        QListWidget* list = fileList(side);
        doubleClick(list->viewport(), rowCentre(list, 0));
    }
    QTimer::singleShot(0, &form, [&] {
        QTimer::singleShot(0, &form, [&] { form.close(); });
        QTest::mouseClick(button("Command14"), Qt::LeftButton);  // nested inside the left loop
    });
    QTest::mouseClick(button("Command12"), Qt::LeftButton);
    EXPECT_TRUE(player.ended());
    EXPECT_TRUE(form.quitRequested());
    EXPECT_EQ(sound.silenced, 1);
    EXPECT_EQ(sound.opened.size(), 2u);
}

TEST_F(WindowWithPlayer, EscapeSeenByARunningLoopEndsTheProgram) {
    QListWidget* list = fileList(Side::Left);
    doubleClick(list->viewport(), rowCentre(list, 0));
    QTimer::singleShot(0, &form, [&] { input.escape = true; });
    QTest::mouseClick(button("Command12"), Qt::LeftButton);
    EXPECT_TRUE(player.ended());
    EXPECT_TRUE(form.quitRequested());
}

}  // namespace
}  // namespace turnova::ui
