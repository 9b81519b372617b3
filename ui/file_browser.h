#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace turnova::platform {
class MountWatch;
}

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QSocketNotifier;

namespace turnova::ui {

struct DirectoryListing;

// One deck's three-list browser: the places to start from (the root, the user's home and music
// folders, mounted file systems), the directory tree around the current directory, and the .wav
// files in it. Choosing a file reports its full path; a drive or directory that cannot be read
// is reported and the lists stay as they were. The lists follow the disk: what appears in or
// goes from the current directory shows within a second, and what stays keeps its selection.
// Event thread only.
class FileBrowser : public QObject {
    Q_OBJECT
public:
    enum class Gesture { DoubleClick, SingleClick };
    using Report = std::function<void(const std::string&)>;

    FileBrowser(QComboBox* drives, QListWidget* directories, QListWidget* files, Gesture gesture,
                Report fileChosen, Report error, QObject* parent = nullptr);
    ~FileBrowser() override;

    // Lists the drives (the root, the home and music folders where they exist, the mounted file
    // systems this process sees) and goes to the process's current directory. From then on the drives
    // follow the mount table: a medium mounted or unmounted shows or goes as the kernel says so.
    void start();
    // Lists the given places as the drives, in this order.
    void setDrives(std::vector<std::string> places);
    // Shows dir's ancestors, subdirectories and wave files. When dir cannot be read, reports it
    // and returns false; the lists and the directory are then unchanged.
    bool setDirectory(const std::string& dir);

    const std::string& directory() const { return directory_; }
    const std::vector<std::string>& drives() const { return drives_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listDrives();
    void show(const std::string& dir, const DirectoryListing& listing);
    void followDisk();
    void watch(const std::string& dir);
    void driveActivated(int index);
    void directoryActivated(QListWidgetItem* item);
    void fileGesture(QListWidgetItem* item);
    void selectDriveOf(const std::string& dir);

    QComboBox* drivesBox_;
    QListWidget* directoriesList_;
    QListWidget* filesList_;
    Report fileChosen_;
    Report error_;
    std::vector<std::string> drives_;
    std::string directory_;
    int currentDrive_ = -1;  // index in drives_ of the drive holding directory_
    int ancestorRows_ = 0;   // the directory list's first rows: the root down to directory_
    QFileSystemWatcher watcher_;
    QTimer followSoon_;
    std::unique_ptr<platform::MountWatch> mountWatch_;  // null where the table cannot be watched
    std::unique_ptr<QSocketNotifier> mountsChanged_;
};

}  // namespace turnova::ui
