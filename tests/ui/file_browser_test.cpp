/*
 * Drives a FileBrowser through real Qt lists and a real folder tree, and checks what it shows,
 * what it reports and what it chooses. Each test builds its browser over the fixture's three
 * widgets, and the two callbacks collect chosen paths and error messages for the checks. Clicks
 * and signals act at once, while changes on the disk or in the mount table reach the lists only as
 * events are processed, so those tests wait with QTest::qWaitFor. Some tests change state of the
 * whole process, such as the current directory, the environment or the mount namespace.
 */
#include "ui/file_browser.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QScrollBar>
#include <QComboBox>
#include <QHelpEvent>
#include <QListWidget>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/ui/double_click.h"

namespace turnova::ui {
namespace {

namespace fs = std::filesystem;

// What appears in or goes from the shown directory is on screen within this.
constexpr int kShowsWithinMs = 1000;

// Trims each text, so that blanks an item carries around its name do not enter the comparison.
QStringList texts(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->text().trimmed();
    return out;
}

// Gives each test a fresh tree: songs holds three wave files, one text file and the folders live
// and Demo. The window owns the three widgets as their parent, so the raw pointers need no delete,
// and it must be declared before them because their initialisers use it. A browser is a local of
// the test body and so is gone before TearDown removes the tree and before the widgets die.
class FileBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("turnova-browser-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "songs" / "live");
        fs::create_directories(root / "songs" / "Demo");
        for (const char* name : {"c.txt", "d.Wav", "B.WAV", "a.wav"})
            std::ofstream(root / "songs" / name) << "x";
        // The lists are given a size and shown side by side, because the tests find rows by their
        // position on screen and send mouse events there.
        window.resize(400, 400);
        directories->setGeometry(0, 0, 200, 300);
        files->setGeometry(200, 0, 200, 300);
        window.show();
    }
    void TearDown() override { fs::remove_all(root); }

    // The browser is built directly in the caller's variable, without a copy or move. Its
    // callbacks hold this, so it must not outlive the fixture.
    FileBrowser make(FileBrowser::Gesture gesture) {
        return FileBrowser(drives, directories, files, gesture,
                           [this](const std::string& path) { chosen.push_back(path); },
                           [this](const std::string& message) { errors.push_back(message); });
    }
    // The point is in the viewport's coordinates, so clicks have to be sent to files->viewport()
    // and not to the list itself.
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
    // relative_path() leaves out the root, which is then put in front. With /tmp as the temporary
    // directory the rows are "/", "tmp", the fixture's folder and "songs", so ancestors is 4 and
    // the selected row is 3; Demo and live follow in an order that ignores case.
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
    // Matches the end of the text, since the name may have blanks before it; the check for exactly
    // one hit makes sure that no other row ends the same way.
    const auto found = directories->findItems("live", Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    // The signal is emitted directly, so the test does not depend on whether the desktop's style
    // activates items on one click or two.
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
    // Row 1 is B.WAV. The single click must select it and do no more.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(files->currentRow(), 1);
    // This gesture contains a plain click as well, yet the file must be chosen exactly once.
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
    // What the real root holds is unknown, so the list is emptied and given one item made by hand,
    // with its name both as text and as bytes under Qt::UserRole. No such file exists: the path
    // has to come from the directory and the name alone, as "/x.wav" and not "//x.wav".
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
    // No events are processed between this removal and the activation, so the row for live is
    // still there to be activated, as when a user is quicker than the update.
    fs::remove_all(root / "songs" / "live");
    const auto found = directories->findItems("live", Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    emit directories->itemActivated(found.front());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(songs + "/live"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("la cartella non esiste"), std::string::npos) << errors[0];
    EXPECT_EQ(browser.directory(), songs);
    // dirsBefore was taken before the removal, so it still holds live: a failed change of
    // directory must leave both lists as they were, not half filled.
    EXPECT_EQ(texts(*directories), dirsBefore);
    EXPECT_EQ(files->count(), 3);
    doubleClick(files->viewport(), centreOf(0));
    EXPECT_EQ(chosen, std::vector<std::string>{songs + "/a.wav"}) << "the lists stay usable";
}

TEST_F(FileBrowserTest, DrivesListTheMountPointsAndChangeTheDirectory) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    // Both "/" and the fixture's root contain songs, and the longer path wins, hence index 1. The
    // third entry does not exist and serves for the failure below.
    browser.setDrives({"/", root.string(), (root / "missing").string()});
    browser.setDirectory((root / "songs").string());
    EXPECT_EQ(drives->count(), 3);
    EXPECT_EQ(drives->currentIndex(), 1) << "the deepest mount point holding the directory";
    // Choosing the drive already shown must not throw the user back from songs to the top of that
    // drive.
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
    // The current directory belongs to the whole process. It is put back right after start() has
    // read it, before any check can end the test and before TearDown removes the folder.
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

// Returns the first item whose trimmed text equals the name, or null if there is none; the tests
// use null to see that a row is gone.
QListWidgetItem* itemNamed(QListWidget& list, const std::string& name) {
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text().trimmed().toStdString() == name) return list.item(i);
    return nullptr;
}

TEST_F(FileBrowserTest, TheListsFollowTheDiskAndWhatStaysKeepsItsItemAndSelection) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    const fs::path songs = root / "songs";
    browser.setDirectory(songs.string());
    // The new a0.wav sorts before B.WAV and will move it from row 1 to row 2. The selection must
    // move with the item, not stay on the row number.
    files->setCurrentRow(1);  // B.WAV
    QListWidgetItem* kept = files->currentItem();
    QListWidgetItem* live = itemNamed(*directories, "live");
    ASSERT_NE(live, nullptr);
    directories->setCurrentItem(live);

    std::ofstream(songs / "a0.wav") << "x";
    std::ofstream(songs / "zz.WAV") << "x";
    std::ofstream(songs / "notes.txt") << "x";
    fs::remove(songs / "d.Wav");
    fs::create_directory(songs / "Nuova");
    fs::remove_all(songs / "Demo");
    // qWaitFor processes events while it repeats the check, which lets the browser notice the
    // disk. notes.txt must not appear, and a.wav sorts before a0.wav because the dot comes before
    // the digit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*files) == QStringList{"a.wav", "a0.wav", "B.WAV", "zz.WAV"}; },
                                kShowsWithinMs))
        << texts(*files).join(", ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return itemNamed(*directories, "Nuova") && !itemNamed(*directories, "Demo"); },
                                kShowsWithinMs))
        << texts(*directories).join(", ").toStdString();
    EXPECT_EQ(texts(*directories).mid(texts(*directories).size() - 2), (QStringList{"live", "Nuova"}));

    // An ASSERT, because the next line dereferences kept, which would point to a deleted item if
    // the list had been filled anew.
    ASSERT_EQ(files->currentItem(), kept) << "the same item, so a double click begun on it lands";
    EXPECT_TRUE(kept->isSelected());
    EXPECT_EQ(directories->currentItem(), live);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(chosen.empty()) << "following the disk chooses nothing";
    EXPECT_EQ(browser.directory(), songs.string());

    // The position is asked for again, since the item is no longer on the row where it was
    // selected.
    doubleClick(files->viewport(), files->visualItemRect(kept).center());
    EXPECT_EQ(chosen, std::vector<std::string>{(songs / "B.WAV").string()});

    // Again after the first round: the directory is still watched.
    fs::remove(songs / "a.wav");
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*files) == QStringList{"a0.wav", "B.WAV", "zz.WAV"}; },
                                kShowsWithinMs))
        << texts(*files).join(", ").toStdString();
}

TEST_F(FileBrowserTest, AShownDirectoryThatGoesGivesWayToTheNearestThatIsLeft) {
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    fs::create_directories(root / "songs" / "live" / "2024");
    // Two levels vanish at once: with live gone, the parent of the shown directory is missing too,
    // so the browser has to climb on to songs.
    const std::string deep = (root / "songs" / "live" / "2024").string();
    browser.setDirectory(deep);
    fs::remove_all(root / "songs" / "live");
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.directory() == (root / "songs").string(); }, kShowsWithinMs))
        << browser.directory();
    EXPECT_EQ(texts(*files), (QStringList{"a.wav", "B.WAV", "d.Wav"}));
    EXPECT_FALSE(itemNamed(*directories, "live"));
    // The message is evaluated only when the check fails, and then errors has a first entry to
    // read.
    EXPECT_TRUE(errors.empty()) << "nothing the user did failed: " << errors.front();

    std::ofstream(root / "songs" / "c.wav") << "x";
    EXPECT_TRUE(QTest::qWaitFor([&] { return texts(*files).contains("c.wav"); }, kShowsWithinMs))
        << "the directory now shown is watched";
}

// Asks for the tooltip of the row as a pause of the mouse over it would. A tooltip fades out a
// moment after it is hidden; the one before is gone first.
std::string toolTipOver(QListWidget& list, QListWidgetItem* item) {
    QToolTip::hideText();
    // Without this wait a tooltip still fading from the row before could be taken for the answer
    // to this one.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
    const QPoint at = list.visualItemRect(item).center();
    // A help event carries its position twice, in the viewport's coordinates to find the row and
    // in the screen's to place the tooltip. sendEvent returns once it is handled, so the result
    // can be read straight away; an empty string means that no tooltip came up.
    QHelpEvent help(QEvent::ToolTip, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

TEST_F(FileBrowserTest, ANameTooLongForItsListShowsWholeInItsTooltip) {
    // The two song names share a long beginning and differ only near the end, the part a narrow
    // list does not show.
    const std::string club = "Artist Name - A Very Long Song Title (Extended Club Mix).wav";
    const std::string radio = "Artist Name - A Very Long Song Title (Radio Edit).wav";
    const std::string folder = "Registrazioni della serata di sabato al club";
    for (const std::string& name : {club, radio}) std::ofstream(root / "songs" / name) << "x";
    fs::create_directory(root / "songs" / folder);
    FileBrowser browser = make(FileBrowser::Gesture::SingleClick);
    browser.setDirectory((root / "songs").string());

    EXPECT_EQ(toolTipOver(*files, itemNamed(*files, club)), club);
    EXPECT_EQ(toolTipOver(*files, itemNamed(*files, radio)), radio);
    EXPECT_EQ(toolTipOver(*directories, itemNamed(*directories, folder)), folder);
    EXPECT_EQ(toolTipOver(*files, itemNamed(*files, "a.wav")), "") << "a name seen whole has none";
    EXPECT_EQ(toolTipOver(*directories, itemNamed(*directories, "live")), "");
    files->scrollToItem(itemNamed(*files, club));
    // Scrolled fully to the right, the list no longer shows the start of its rows, so even a.wav
    // is out of sight and needs its tooltip.
    files->horizontalScrollBar()->setValue(files->horizontalScrollBar()->maximum());
    EXPECT_EQ(toolTipOver(*files, itemNamed(*files, "a.wav")), "a.wav") << "scrolled out of sight, a short name too";
    // The tooltip belongs to the application and not to this test's window, so it is hidden before
    // the next test.
    QToolTip::hideText();
}

// Moves the test into a mount namespace of its own in which nothing mounted under `folder` is
// seen outside it. Only a mount point can be made private, and in a chroot "/" is none: there the
// folder is bound onto itself to become one. That bind is passed out once where the root outside is
// shared; it goes when the folder is removed. Returns why the namespace cannot be had, or nothing.
std::optional<std::string> mountNamespaceWithPrivate(const fs::path& folder) {
    // Reads errno, so it must be called before anything else can change it.
    const auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    // This needs the rights of root. Nothing here returns to the old namespace, so tests that run
    // later in the same process stay in the new one.
    if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace of the test's own");
    // MS_REC covers every mount below "/" as well. Where this works, nothing mounted from here on
    // spreads outside, and the folder needs no bind.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return std::nullopt;
    // EINVAL is the answer for a path that is not a mount point, the chroot case; any other error
    // ends the attempt.
    if (errno != EINVAL) return failed("\"/\" cannot be made private");
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("\"/\" is no mount point and the test's folder cannot be bound onto itself");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
        // The reason is put into words before umount2, which may overwrite errno.
        const std::string reason = failed("the test's folder bound onto itself cannot be made private");
        ::umount2(folder.c_str(), MNT_DETACH);
        return reason;
    }
    return std::nullopt;
}

// A medium mounted while the program runs shows among the drives within a second, and goes
// again when it is unmounted. The test mounts in a mount namespace of its own (root only): a
// folder beside the test program, which lies on a real file system as a medium does, bound to a
// mount point in the test's folder.
TEST_F(FileBrowserTest, DrivesFollowTheMountTable) {
    if (const std::optional<std::string> reason = mountNamespaceWithPrivate(root)) GTEST_SKIP() << *reason;
    const fs::path medium = root / "chiavetta USB";  // the kernel writes its blank escaped
    // A bind mount appears in the mount table with the file system type of its source. The
    // temporary directory may be a tmpfs, which realMountPoints leaves out, so a source there
    // might never show as a drive.
    const fs::path contents = fs::read_symlink("/proc/self/exe").parent_path() / ("turnova-medium-" + std::to_string(::getpid()));
    fs::create_directories(medium);
    fs::create_directories(contents);
    // Unmounted before the fixture removes its folder, which would otherwise reach through the
    // mount; the folder's bind onto itself, where there is one, goes with the folder.
    struct Unmount {
        // The members are references, so the object must be declared after what they name. Its
        // destructor also runs when an ASSERT leaves the test early. MNT_DETACH unmounts even
        // while something is in use, and where nothing is mounted the call just fails, which is
        // ignored.
        const fs::path& point;
        const fs::path& folder;
        const fs::path& contents;
        ~Unmount() {
            ::umount2(point.c_str(), MNT_DETACH);
            ::umount2(folder.c_str(), MNT_DETACH);
            // Comes after the unmounting and removes only the folder itself, which the test leaves
            // empty.
            fs::remove(contents);
        }
    } unmount{medium, root, contents};

    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    browser.start();
    const auto shown = [&] {
        const std::vector<std::string>& d = browser.drives();
        // The path must be among the browser's drives and the combo box must have as many rows, so
        // a list that has not reached the screen does not count as shown.
        return std::find(d.begin(), d.end(), medium.string()) != d.end() && drives->count() == static_cast<int>(d.size());
    };
    // Makes sure that the medium is absent before the mount, or the wait below would prove
    // nothing.
    ASSERT_FALSE(shown());
    ASSERT_EQ(::mount(contents.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(QTest::qWaitFor(shown, kShowsWithinMs)) << "the mounted medium is not among the drives";
    ASSERT_EQ(::umount(medium.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(); }, kShowsWithinMs)) << "the unmounted medium is still a drive";
}

TEST_F(FileBrowserTest, DrivesHoldTheRootHomeAndMusicFoldersThenTheMounts) {
    const fs::path home = root / "casa";
    fs::create_directories(home / "Musica");
    fs::create_directories(root / "config");
    // The music folder is given in terms of $HOME, so HOME and XDG_CONFIG_HOME both have to point
    // into the fixture's tree.
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musica\"\n";
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
    FileBrowser browser = make(FileBrowser::Gesture::DoubleClick);
    browser.start();
    // A copy, because the second start() below fills the browser's drives again.
    const std::vector<std::string> withMusic = browser.drives();
    fs::remove(home / "Musica");
    browser.start();
    const std::vector<std::string> withoutMusic = browser.drives();
    qputenv("HOME", savedHome);
    // A null array means that the variable was not set at all, which differs from set but empty,
    // so it is removed again. Both variables are restored before the first ASSERT, which could
    // otherwise leave them changed for later tests.
    if (savedConfig.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", savedConfig);

    ASSERT_GE(withMusic.size(), 3u);
    EXPECT_EQ(withMusic[0], "/");
    EXPECT_EQ(withMusic[1], home.string());
    EXPECT_EQ(withMusic[2], (home / "Musica").string());
    ASSERT_GE(withoutMusic.size(), 2u);
    EXPECT_EQ(withoutMusic[1], home.string());
    // Searches the whole list, since the folder must not turn up at a later place either.
    EXPECT_EQ(std::count(withoutMusic.begin(), withoutMusic.end(), (home / "Musica").string()), 0)
        << "a music folder that does not exist is no drive";
    EXPECT_EQ(drives->count(), static_cast<int>(withoutMusic.size()));
}

}  // namespace
}  // namespace turnova::ui
