#pragma once

#include <QIcon>

namespace turnova::ui {

// The program's own icon: two turntable platters under a wave. The drawing is data/turnova.svg;
// the build renders it at each installed size and builds those very pictures into the program,
// so the window shows what the desktop's menu shows.
// The window's thread.
QIcon appIcon();

}  // namespace turnova::ui
