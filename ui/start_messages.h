#pragma once

namespace turnova::ui {

// Without a window system it can reach, Qt says so in several lines of its own (one of them
// advice to reinstall) and aborts. Between these two calls, around the making of the
// application, Qt's messages are held: on failure the user gets one line naming the display and
// the program ends with status 1; on success the held messages go on as they came.

// Main thread, before the application is made; notes which platform and display Qt is asked for.
void holdStartMessages(int argc, char* argv[]);
// Main thread, once the application is made.
void releaseStartMessages();

}  // namespace turnova::ui
