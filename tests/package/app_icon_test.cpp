#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <gtest/gtest.h>

#include "ui/app_icon.h"

namespace {

// The sizes the build renders and installs (CMakeLists.txt), and where it renders them.
const std::vector<int> kInstalledSizes = {TURNOVA_ICON_SIZES};

QString renderedIcon(int size) {
    return QStringLiteral(TURNOVA_RENDERED_ICONS "/%1x%1/apps/" TURNOVA_APP_ID ".png").arg(size);
}

// The window's icon must be the desktop's: every installed size, no other, and at each size the
// same pixels as the file the package installs.
TEST(AppIcon, IsTheInstalledPictureAtEverySize) {
    const QIcon icon = turnova::ui::appIcon();
    std::vector<int> offered;
    for (const QSize& size : icon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height()) << "a picture that is not square";
        offered.push_back(size.width());
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, kInstalledSizes);

    for (int size : kInstalledSizes) {
        SCOPED_TRACE(size);
        const QImage installed(renderedIcon(size));
        ASSERT_FALSE(installed.isNull()) << "cannot read " << renderedIcon(size).toStdString();
        ASSERT_EQ(installed.size(), QSize(size, size));
        const QImage shown = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(shown.size(), QSize(size, size));
        // A pixmap keeps its pixels premultiplied, which rounds the edges' half-transparent ones:
        // compare in that form, where the round trip is exact.
        const QImage a = installed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage b = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int differing = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) differing += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differing, 0) << "pixels differ from " << renderedIcon(size).toStdString();
    }
}

}  // namespace

// Pixmaps need an application; the offscreen platform gives one without a display.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
