#include "ui/file_browser.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QStyle>

#include "ui/directory_listing.h"

namespace turnova::ui {

namespace {

constexpr int kPathRole = Qt::UserRole;  // raw bytes of a path or a name, as the file system has it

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
}

void FileBrowser::start() {
    std::ifstream mounts("/proc/self/mounts");
    std::ostringstream text;
    text << mounts.rdbuf();
    setDrives(realMountPoints(text.str()));

    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error || here.empty()) here = "/";
    setDirectory(here.lexically_normal().string());
}

void FileBrowser::setDrives(std::vector<std::string> mountPoints) {
    drives_ = std::move(mountPoints);
    drivesBox_->clear();
    for (const std::string& point : drives_) drivesBox_->addItem(display(point));
    if (!directory_.empty()) selectDriveOf(directory_);
}

bool FileBrowser::setDirectory(const std::string& dir) {
    DirectoryListing listing;
    bool listed = true;
    try {
        listing = listDirectory(dir);
    } catch (const ListingError& error) {
        if (error_) error_(error.what());
        if (!directory_.empty()) {
            selectDriveOf(directory_);
            return false;
        }
        // Nothing shown yet: show the way up, so that the user can leave.
        listed = false;
    }

    directory_ = dir;
    const QStyle* style = directoriesList_->style();
    directoriesList_->clear();
    const std::vector<std::string> chain = ancestorsOf(dir);
    int depth = 0;
    for (const std::string& ancestor : chain) {
        auto* item = new QListWidgetItem(style->standardIcon(QStyle::SP_DirOpenIcon),
                                         QString(depth * 2, QChar(' ')) + display(lastComponent(ancestor)));
        item->setData(kPathRole, QByteArray::fromStdString(ancestor));
        directoriesList_->addItem(item);
        ++depth;
    }
    directoriesList_->setCurrentRow(static_cast<int>(chain.size()) - 1);
    for (const std::string& name : listing.subdirectories) {
        auto* item = new QListWidgetItem(style->standardIcon(QStyle::SP_DirClosedIcon),
                                         QString(depth * 2, QChar(' ')) + display(name));
        item->setData(kPathRole, QByteArray::fromStdString(joinPath(dir, name)));
        directoriesList_->addItem(item);
    }

    filesList_->clear();
    for (const std::string& name : listing.waveFiles) {
        auto* item = new QListWidgetItem(display(name));
        item->setData(kPathRole, QByteArray::fromStdString(name));
        filesList_->addItem(item);
    }
    selectDriveOf(dir);
    return listed;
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
