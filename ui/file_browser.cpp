#include "ui/file_browser.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QListWidget>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyle>
#include <QToolTip>

#include "platform/common/mount_table.h"
#include "ui/directory_listing.h"

namespace turnova::ui {

namespace {

using namespace std::chrono_literals;

constexpr int kPathRole = Qt::UserRole;  // raw bytes of a path or a name, as the file system has it

// A copy of many files, or a program saving through a temporary file, changes a directory many
// times in a row: the lists are read again once, this long after the first change of a burst.
// Short against the second within which a change must show.
constexpr auto kFollowDiskAfter = 150ms;

QString display(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

std::string rawOf(const QListWidgetItem* item) {
    return item->data(kPathRole).toByteArray().toStdString();
}

std::string lastComponent(const std::string& path) {
    if (path == "/") return path;
    return std::filesystem::path(path).filename().string();
}

bool isPrefixDirectory(const std::string& top, const std::string& dir) {
    if (top == "/") return true;
    return dir == top || (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 &&
                          dir[top.size()] == '/');
}

// Two spaces a level: the directory list shows its tree by indentation.
QString indented(int depth, const std::string& name) {
    return QString(depth * 2, QChar(' ')) + display(name);
}

QListWidgetItem* fileItem(const std::string& name) {
    auto* item = new QListWidgetItem(display(name));
    item->setData(kPathRole, QByteArray::fromStdString(name));
    return item;
}

QListWidgetItem* subdirectoryItem(const QStyle* style, int depth, const std::string& dir,
                                  const std::string& name) {
    auto* item = new QListWidgetItem(style->standardIcon(QStyle::SP_DirClosedIcon), indented(depth, name));
    item->setData(kPathRole, QByteArray::fromStdString(joinPath(dir, name)));
    return item;
}

// Brings the rows from `first` on to `wanted` (keys in the order shown), keeping every item
// whose key stays: its selection, the current row and the scroll position stay with it, and a
// double click begun on it still lands.
void mergeRows(QListWidget* list, int first, const std::vector<std::string>& wanted,
               const std::function<QListWidgetItem*(const std::string&)>& make) {
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    for (int row = list->count() - 1; row >= first; --row)
        if (!keep.contains(rawOf(list->item(row)))) delete list->takeItem(row);
    // What is left is in `wanted`'s order, both being sorted alike: the new keys go in between.
    int row = first;
    for (const std::string& key : wanted) {
        if (row < list->count() && rawOf(list->item(row)) == key) {
            ++row;
            continue;
        }
        list->insertItem(row++, make(key));
    }
}

// True when the item's text is wider than what the list shows of it.
bool isCut(const QListWidget* list, const QListWidgetItem* item) {
    const QRect shown = list->visualItemRect(item);
    const int needed = list->sizeHintForIndex(list->model()->index(list->row(item), 0)).width();
    return shown.left() < 0 || shown.left() + needed > list->viewport()->width();
}

}  // namespace

FileBrowser::FileBrowser(QComboBox* drives, QListWidget* directories, QListWidget* files,
                         Gesture gesture, Report fileChosen, Report error, QObject* parent)
    : QObject(parent),
      drivesBox_(drives),
      directoriesList_(directories),
      filesList_(files),
      fileChosen_(std::move(fileChosen)),
      error_(std::move(error)) {
    connect(drivesBox_, &QComboBox::activated, this, &FileBrowser::driveActivated);
    connect(directoriesList_, &QListWidget::itemActivated, this, &FileBrowser::directoryActivated);
    if (gesture == Gesture::DoubleClick)
        connect(filesList_, &QListWidget::itemDoubleClicked, this, &FileBrowser::fileGesture);
    else
        connect(filesList_, &QListWidget::itemClicked, this, &FileBrowser::fileGesture);
    directoriesList_->viewport()->installEventFilter(this);
    filesList_->viewport()->installEventFilter(this);

    followSoon_.setSingleShot(true);
    followSoon_.setInterval(kFollowDiskAfter);
    connect(&followSoon_, &QTimer::timeout, this, &FileBrowser::followDisk);
    // Not restarted by later changes: a directory that never stops changing is still shown.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!followSoon_.isActive()) followSoon_.start();
    });
}

// The notifier goes before the watch whose descriptor it listens on.
FileBrowser::~FileBrowser() { mountsChanged_.reset(); }

void FileBrowser::start() {
    listDrives();
    // A medium plugged in during a set appears without a restart.
    if (!mountWatch_) mountWatch_ = platform::MountWatch::open();
    if (mountWatch_ && !mountsChanged_) {
        mountsChanged_ = std::make_unique<QSocketNotifier>(mountWatch_->fd(), QSocketNotifier::Read);
        connect(mountsChanged_.get(), &QSocketNotifier::activated, this, [this] {
            mountWatch_->taken();
            listDrives();
        });
    }

    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error || here.empty()) here = "/";
    setDirectory(here.lexically_normal().string());
}

void FileBrowser::listDrives() {
    std::vector<std::string> folders;
    for (auto location : {QStandardPaths::HomeLocation, QStandardPaths::MusicLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            folders.push_back(QFile::encodeName(folder).toStdString());
    }
    setDrives(drivePlaces(realMountPoints(platform::currentMounts()), folders));
}

void FileBrowser::setDrives(std::vector<std::string> places) {
    drives_ = std::move(places);
    drivesBox_->clear();
    for (const std::string& place : drives_) drivesBox_->addItem(display(place));
    if (!directory_.empty()) selectDriveOf(directory_);
}

bool FileBrowser::setDirectory(const std::string& dir) {
    try {
        show(dir, listDirectory(dir));
        return true;
    } catch (const ListingError& error) {
        if (error_) error_(error.what());
        if (!directory_.empty()) {
            selectDriveOf(directory_);
            return false;
        }
    }
    // Nothing shown yet: show the way up, so that the user can leave.
    show(dir, {});
    return false;
}

void FileBrowser::show(const std::string& dir, const DirectoryListing& listing) {
    directory_ = dir;
    const QStyle* style = directoriesList_->style();
    directoriesList_->clear();
    const std::vector<std::string> chain = ancestorsOf(dir);
    int depth = 0;
    for (const std::string& ancestor : chain) {
        auto* item = new QListWidgetItem(style->standardIcon(QStyle::SP_DirOpenIcon),
                                         indented(depth, lastComponent(ancestor)));
        item->setData(kPathRole, QByteArray::fromStdString(ancestor));
        directoriesList_->addItem(item);
        ++depth;
    }
    ancestorRows_ = static_cast<int>(chain.size());
    directoriesList_->setCurrentRow(ancestorRows_ - 1);
    for (const std::string& name : listing.subdirectories)
        directoriesList_->addItem(subdirectoryItem(style, depth, dir, name));

    filesList_->clear();
    for (const std::string& name : listing.waveFiles) filesList_->addItem(fileItem(name));
    selectDriveOf(dir);
    watch(dir);
}

void FileBrowser::watch(const std::string& dir) {
    if (const QStringList watched = watcher_.directories(); !watched.isEmpty()) watcher_.removePaths(watched);
    // A directory that cannot be watched (inotify's limit reached) is still shown; it then
    // changes on screen when the user goes into it again.
    watcher_.addPath(display(dir));
}

void FileBrowser::followDisk() {
    if (directory_.empty()) return;
    DirectoryListing listing;
    try {
        listing = listDirectory(directory_);
    } catch (const ListingError&) {
        // The directory went (or was closed to us) while shown: the nearest ancestor that can
        // still be read is shown instead, without a box, since nothing the user did failed.
        const std::vector<std::string> chain = ancestorsOf(directory_);
        for (auto up = chain.rbegin() + 1; up < chain.rend(); ++up) {
            try {
                show(*up, listDirectory(*up));
                return;
            } catch (const ListingError&) {
            }
        }
        return;
    }
    const QStyle* style = directoriesList_->style();
    const int depth = ancestorRows_;
    std::vector<std::string> subdirectories;
    for (const std::string& name : listing.subdirectories) subdirectories.push_back(joinPath(directory_, name));
    mergeRows(directoriesList_, ancestorRows_, subdirectories, [&](const std::string& path) {
        return subdirectoryItem(style, depth, directory_, lastComponent(path));
    });
    mergeRows(filesList_, 0, listing.waveFiles, fileItem);
    // Removed and made again, a directory is no longer the one watched.
    if (watcher_.directories().isEmpty()) watch(directory_);
}

bool FileBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip) return false;
    QListWidget* list = watched == filesList_->viewport()         ? filesList_
                        : watched == directoriesList_->viewport() ? directoriesList_
                                                                  : nullptr;
    if (!list) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QListWidgetItem* item = list->itemAt(help->pos());
    // A name too long for the list shows whole in its tooltip; one that is seen whole has none.
    if (item && isCut(list, item))
        QToolTip::showText(help->globalPos(), item->text().trimmed(), list->viewport(),
                           list->visualItemRect(item));
    else
        QToolTip::hideText();
    return true;
}

void FileBrowser::selectDriveOf(const std::string& dir) {
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        if (isPrefixDirectory(drives_[i], dir) && (best < 0 || drives_[i].size() > bestLength)) {
            best = static_cast<int>(i);
            bestLength = drives_[i].size();
        }
    }
    const QSignalBlocker quiet(drivesBox_);
    drivesBox_->setCurrentIndex(best);
    currentDrive_ = best;
}

void FileBrowser::driveActivated(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= drives_.size()) return;
    // Choosing the drive already shown is no change: the directory stays where it is.
    if (index == currentDrive_) return;
    setDirectory(drives_[static_cast<std::size_t>(index)]);
}

void FileBrowser::directoryActivated(QListWidgetItem* item) {
    if (item) setDirectory(rawOf(item));
}

void FileBrowser::fileGesture(QListWidgetItem* item) {
    if (item && fileChosen_) fileChosen_(joinPath(directory_, rawOf(item)));
}

}  // namespace turnova::ui
