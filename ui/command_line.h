#pragma once

#include <optional>
#include <string>

#include "engine/pass_pacer.h"

namespace turnova::ui {

// What the command line asks for: to run (perhaps recording), or to print and exit.
struct CommandLine {
    enum class Action { Run, Exit };
    Action action = Action::Run;
    int status = 0;        // the exit status, for Action::Exit
    std::string out;       // for stdout before exiting: the help, the version
    std::string err;       // for stderr before exiting: what was wrong, and the usage line
    std::optional<std::string> record;  // --record's FILE as given, its % fields not yet expanded
    int passesPerSecond = engine::kDefaultPassesPerSecond;  // --pass-rate; 0 leaves the loop unpaced
};

// Main thread, before the application is made: needs no display. --help and --version exit 0,
// an option or argument the program does not take exits 2 with the usage line. Qt's own options
// (-platform, -display and the rest) are left for the application, which takes them. `version`
// is what --version says after the program's name.
CommandLine parseCommandLine(int argc, char* argv[], const std::string& version);

}  // namespace turnova::ui
