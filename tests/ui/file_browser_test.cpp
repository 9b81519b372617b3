#include "ui/file_browser.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/ui/double_click.h"

namespace turnova::ui {
namespace {

namespace fs = std::filesystem;


QStringList texts(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text().trimmed();
    return out;
}

class FileBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("turnova-browser-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "songs" / "live");
        fs::create_directories(root / "songs" / "Demo");
        for (const char* name : {"c.txt", "d.Wav", "B.WAV", "a.wav"})
            std::ofstream(root / "songs" / name) << "x";
        window.resize(400, 400);
        files->setGeometry(200, 0, 200, 300);
        window.show();
    }
    void TearDown() override { fs::remove_all(root); }

    FileBrowser make(FileBrowser::Gesture gesture) {
        return FileBrowser(drives, directories, files, gesture,
                           [this](const std::string& path) { chosen.push_back(path); },
                           [this](const std::string& message) { errors.push_back(message); });
    }
    QPoint centreOf(int row) { return files->visualItemRect(files->item(row)).center(); }

    fs::path root;
    QWidget window;
    QComboBox* drives = new QComboBox(&window);
    QListWidget* directories = new QListWidget(&window);
    QListWidget* files = new QListWidget(&window);
    std::vector<std::string> chosen;
    std::vector<std::string> errors;
};

TEST_F(FileBrowserTest, ShowsAncestorsSubdirectoriesAndSortedWaveFiles) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    const std::string songs = (root / "songs").string();
    ASSERT_TRUE(browser.setDirectory(songs));
    EXPECT_EQ(texts(*files), (QStringList{"a.wav", "B.WAV", "d.Wav"}));

    QStringList expectedDirs;
    for (const auto& part : fs::path(songs).relative_path()) expectedDirs << QString::fromStdString(part.string());
    expectedDirs.prepend("/");
    const int ancestors = static_cast<int>(expectedDirs.size());
    expectedDirs << "Demo" << "live";
    EXPECT_EQ(texts(*directories), expectedDirs);
    EXPECT_EQ(directories->currentRow(), ancestors - 1) << "the current directory is selected";
    EXPECT_TRUE(errors.empty());
}

TEST_F(FileBrowserTest, ActivatingADirectoryEntersItAndAnAncestorGoesBack) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    const std::string songs = (root / "songs").string();
    browser.setDirectory(songs);
    const auto found = directories->findItems("live", Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    emit directories->itemActivated(found.front());
    EXPECT_EQ(browser.directory(), songs + "/live");
    EXPECT_EQ(files->count(), 0);
    const auto up = directories->findItems("songs", Qt::MatchEndsWith);
    ASSERT_EQ(up.size(), 1);
    emit directories->itemActivated(up.front());
    EXPECT_EQ(browser.directory(), songs);
    EXPECT_EQ(files->count(), 3);
}

TEST_F(FileBrowserTest, LeftChoosesOnDoubleClickOnly) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    browser.setDirectory((root / "songs").string());
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(files->currentRow(), 1);
    doubleClick(files->viewport(), centreOf(1));
    EXPECT_EQ(chosen, std::vector<std::string>{(root / "songs" / "B.WAV").string()});
}

TEST_F(FileBrowserTest, RightChoosesOnASingleClick) {
    FileBrowser browser = make(FileBrowser::Gesture::SingleClick);
    browser.setDirectory((root / "songs").string());
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(chosen, std::vector<std::string>{(root / "songs" / "d.Wav").string()});
}

TEST_F(FileBrowserTest, InTheRootTheNameFollowsASingleSlash) {
    FileBrowser browser = make(FileBrowser::Gesture::SingleClick);
    ASSERT_TRUE(browser.setDirectory("/"));
    EXPECT_EQ(texts(*directories).front(), "/");
    files->clear();
    auto* item = new QListWidgetItem("x.wav", files);
    item->setData(Qt::UserRole, QByteArray("x.wav"));
    emit files->itemClicked(item);
    EXPECT_EQ(chosen, std::vector<std::string>{"/x.wav"});
}

TEST_F(FileBrowserTest, AnUnreadableDirectoryIsReportedAndTheListsStay) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    const std::string songs = (root / "songs").string();
    browser.setDirectory(songs);
    const QStringList dirsBefore = texts(*directories);
    fs::remove_all(root / "songs" / "live");
    const auto found = directories->findItems("live", Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    emit directories->itemActivated(found.front());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(songs + "/live"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("la cartella non esiste"), std::string::npos) << errors[0];
    EXPECT_EQ(browser.directory(), songs);
    EXPECT_EQ(texts(*directories), dirsBefore);
    EXPECT_EQ(files->count(), 3);
    doubleClick(files->viewport(), centreOf(0));
    EXPECT_EQ(chosen, std::vector<std::string>{songs + "/a.wav"}) << "the lists stay usable";
}

TEST_F(FileBrowserTest, DrivesListTheMountPointsAndChangeTheDirectory) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    browser.setDrives({"/", root.string(), (root / "missing").string()});
    browser.setDirectory((root / "songs").string());
    EXPECT_EQ(drives->count(), 3);
    EXPECT_EQ(drives->currentIndex(), 1) << "the deepest mount point holding the directory";
    emit drives->activated(1);
    EXPECT_EQ(browser.directory(), (root / "songs").string()) << "the same drive again is no change";

    emit drives->activated(0);
    EXPECT_EQ(browser.directory(), "/");
    EXPECT_EQ(drives->currentIndex(), 0);

    emit drives->activated(2);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(browser.directory(), "/");
    EXPECT_EQ(drives->currentIndex(), 0) << "back on the drive still shown";
}

TEST_F(FileBrowserTest, StartsOnTheCurrentDirectoryWithTheRootDriveFirst) {
    const fs::path before = fs::current_path();
    fs::current_path(root / "songs");
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    browser.start();
    fs::current_path(before);
    EXPECT_EQ(browser.directory(), (root / "songs").string());
    ASSERT_FALSE(browser.drives().empty());
    EXPECT_EQ(browser.drives().front(), "/");
    EXPECT_EQ(texts(*files), (QStringList{"a.wav", "B.WAV", "d.Wav"}));
}

}  // namespace
}  // namespace turnova::ui
