#pragma once

#include <QIcon>

namespace turnova::ui {

// The program's own icon, drawn here: two turntable platters side by side under a wave.
QIcon appIcon();

}  // namespace turnova::ui
