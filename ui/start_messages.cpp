#include "ui/start_messages.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace turnova::ui {

namespace {

// Qt's messages while the application is made, held for the handler there was before.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

struct StartMessages {
    std::mutex mutex;
    std::vector<HeldMessage> held;
    QtMessageHandler previous = nullptr;
    std::string platforms;        // the platforms Qt was told to try, in its syntax; empty: its default
    std::string platformsSource;  // where they were told: an option or a variable
    std::string display;          // the X display asked for; empty: none
    std::string displaySource;
};

StartMessages& startMessages() {
    static StartMessages messages;
    return messages;
}

void handToPrevious(const HeldMessage& m, QtMessageHandler previous) {
    if (!previous) return;
    const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                     m.function.empty() ? nullptr : m.function.c_str(),
                                     m.category.empty() ? nullptr : m.category.c_str());
    previous(m.type, context, m.text);
}

// Whether Qt tries its X11 platform: always by default (after Wayland where the session says so),
// otherwise only when the list it was given names it.
bool triesX11(const std::string& platforms) {
    if (platforms.empty()) return true;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = platforms.find(';', from);
        const std::string entry = platforms.substr(from, end - from);
        if (entry.substr(0, entry.find(':')) == "xcb") return true;
        if (end == std::string::npos) return false;
        from = end + 1;
    }
}

struct WindowFailure {
    std::string reason;   // in the user's words
    bool qtKnowsMore;     // whether Qt's own messages are the only clue to what went wrong
};

// Why no window could be opened. Runs inside Qt's fatal message, on the thread that makes the
// application.
WindowFailure windowFailure(const StartMessages& m) {
    if (!triesX11(m.platforms))
        return {"la piattaforma grafica \"" + m.platforms + "\" (" + m.platformsSource + ") non si avvia", true};
    if (m.display.empty()) return {"nessun display X raggiungibile (DISPLAY non impostato)", false};
    Display* x = XOpenDisplay(m.display.c_str());
    if (!x) return {"nessun display X raggiungibile su \"" + m.display + "\" (" + m.displaySource + ")", false};
    XCloseDisplay(x);
    return {"il display X \"" + m.display + "\" risponde, ma il modulo xcb di Qt non vi si avvia", true};
}

// Qt's message handler while the application is made; any thread.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    StartMessages& m = startMessages();
    std::lock_guard lock(m.mutex);
    if (type == QtFatalMsg) {
        const WindowFailure failure = windowFailure(m);
        std::fprintf(stderr, "turnova: impossibile aprire la finestra: %s\n", failure.reason.c_str());
        if (failure.qtKnowsMore)
            for (const HeldMessage& held : m.held) handToPrevious(held, m.previous);
        std::fflush(stderr);
        std::_Exit(1);
    }
    m.held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                      context.category ? context.category : "", context.line, text});
}

}  // namespace

// Main thread, before the application is made: notes which platform and display Qt will be
// asked for, as its own options and environment tell, and starts holding its messages.
void holdStartMessages(int argc, char* argv[]) {
    StartMessages& m = startMessages();
    if (const char* variable = std::getenv("QT_QPA_PLATFORM"); variable && *variable) {
        m.platforms = variable;
        m.platformsSource = "QT_QPA_PLATFORM";
    }
    if (const char* variable = std::getenv("DISPLAY"); variable && *variable) {
        m.display = variable;
        m.displaySource = "DISPLAY";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-platform" || option == "--platform") {
            m.platforms = argv[i + 1];
            m.platformsSource = "opzione " + option;
        } else if (option == "-display" || option == "--display") {
            m.display = argv[i + 1];
            m.displaySource = "opzione " + option;
        }
    }
    m.previous = qInstallMessageHandler(holdMessage);
}

// Main thread, once the application is made.
void releaseStartMessages() {
    StartMessages& m = startMessages();
    qInstallMessageHandler(m.previous);
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(m.mutex);
        held.swap(m.held);
    }
    for (const HeldMessage& message : held) handToPrevious(message, m.previous);
}

}  // namespace turnova::ui
