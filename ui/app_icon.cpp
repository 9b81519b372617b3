#include "ui/app_icon.h"

#include <QDir>
#include <QFileInfo>

// The pictures live in a static library that nothing else refers to: this reference keeps the
// linker from leaving them out. (The macro must stand outside any namespace.)
static void registerIconResources() { Q_INIT_RESOURCE(turnova_icon); }

namespace turnova::ui {

namespace {

// Where data/CMakeLists.txt puts the rendered sizes among the program's resources.
const char* const kIconResources = ":/turnova/icon";

}  // namespace

QIcon appIcon() {
    registerIconResources();
    QIcon icon;
    const QFileInfoList sizes = QDir(QString::fromLatin1(kIconResources)).entryInfoList({"*.png"}, QDir::Files);
    for (const QFileInfo& file : sizes) icon.addFile(file.filePath());
    return icon;
}

}  // namespace turnova::ui
