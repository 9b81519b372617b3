#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

class QComboBox;
class QListWidget;
class QListWidgetItem;

namespace turnova::ui {

// One deck's three-list browser: mounted file systems, the directory tree around the current
// directory, and the .wav files in it. Choosing a file reports its full path; a drive or
// directory that cannot be read is reported and the lists stay as they were. Event thread only.
class FileBrowser : public QObject {
    Q_OBJECT
public:
    enum class Gesture { DoubleClick, SingleClick };
    using Report = std::function<void(const std::string&)>;

    FileBrowser(QComboBox* drives, QListWidget* directories, QListWidget* files, Gesture gesture,
                Report fileChosen, Report error, QObject* parent = nullptr);

    // Lists the drives from /proc/self/mounts and goes to the process's current directory.
    void start();
    // Lists the drives of the given /proc/self/mounts text (for a start without the real one).
    void setDrives(std::vector<std::string> mountPoints);
    // Shows dir's ancestors, subdirectories and wave files. When dir cannot be read, reports it
    // and returns false; the lists and the directory are then unchanged.
    bool setDirectory(const std::string& dir);

    const std::string& directory() const { return directory_; }
    const std::vector<std::string>& drives() const { return drives_; }

private:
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
};

}  // namespace turnova::ui
