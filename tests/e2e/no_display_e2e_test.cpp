// The real program started where no X display can be reached: without DISPLAY, and with DISPLAY
// naming a display where nothing listens. Each time it must end by itself with status 1 and say
// why in one line on stderr that names the display, instead of Qt's abort and its advice.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wave_fixture.h"

extern char** environ;

using namespace turnova::test;
using namespace std::chrono_literals;

namespace {

// Without a display the program ends before it opens anything, about 30 ms here; the margin is
// for the sanitizer builds and a busy machine.
constexpr auto kDeadline = 15s;
// Display numbers tried for one where nothing listens: above those Xvfb -displayfd hands out
// from 0 to the other tests.
constexpr int kFirstFreeDisplayTried = 150;
constexpr int kDisplaysTried = 100;
constexpr int kX11TcpBase = 6000;  // X11's TCP port for display 0

bool connects(int domain, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, address, length) == 0;
    ::close(fd);
    return ok;
}

// Whether an X server could answer on display `n` by any road Xlib and xcb take for ":n": the
// abstract socket, the socket file, TCP on this machine.
bool anyoneListens(int n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        return true;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::memcpy(local.sun_path + 1, path.data(), path.size());  // the abstract name: a leading NUL
    if (connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&local),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())))
        return true;
    sockaddr_in tcp{};
    tcp.sin_family = AF_INET;
    tcp.sin_port = htons(static_cast<std::uint16_t>(kX11TcpBase + n));
    tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connects(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
}

std::optional<int> silentDisplay() {
    for (int n = kFirstFreeDisplayTried; n < kFirstFreeDisplayTried + kDisplaysTried; ++n)
        if (!anyoneListens(n)) return n;
    return std::nullopt;
}

// This process's environment without anything that would pick a display or a window system.
std::vector<std::string> environmentWithoutDisplay() {
    const std::vector<std::string> dropped = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"};
    std::vector<std::string> kept;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) kept.push_back(entry);
    }
    return kept;
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

std::string joined(const std::vector<std::string>& all) {
    std::ostringstream out;
    for (const auto& line : all) out << "  | " << line << '\n';
    return out.str();
}

struct Case {
    const char* name;
    bool silentDisplay;  // DISPLAY names a display where nothing listens; otherwise DISPLAY is unset
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class NoDisplay : public ::testing::TestWithParam<Case> {};

TEST_P(NoDisplay, EndsWithStatusOneAndOneLineNamingTheDisplay) {
    std::vector<std::string> environment = environmentWithoutDisplay();
    std::string named = "DISPLAY non impostato";
    if (GetParam().silentDisplay) {
        const std::optional<int> n = silentDisplay();
        ASSERT_TRUE(n) << "every display from :" << kFirstFreeDisplayTried << " to :"
                       << kFirstFreeDisplayTried + kDisplaysTried - 1 << " has a listener";
        named = ":" + std::to_string(*n);
        environment.push_back("DISPLAY=" + named);
    }
    FixtureDir dir;
    const std::string errors = dir.file("stderr.log");
    const std::string output = dir.file("stdout.log");
    std::string why;
    // The shell only parts standard error from standard output, then becomes the program.
    auto program = ChildProcess::start({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", TURNOVA_BINARY, errors}, environment,
                                       dir.path(), output, why);
    ASSERT_TRUE(program) << why;
    const std::optional<int> status = program->waitFor(kDeadline);
    ASSERT_TRUE(status) << "still running after " << kDeadline.count() << " s; stderr so far:\n"
                        << joined(lines(errors));
    const std::vector<std::string> said = lines(errors);
    EXPECT_EQ(*status, 1) << "stderr:\n" << joined(said);
    ASSERT_EQ(said.size(), 1u) << "stderr:\n" << joined(said);
    EXPECT_EQ(said[0].rfind("turnova: impossibile aprire la finestra: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(named), std::string::npos) << "the line does not name " << named << ": " << said[0];
}

// The command line answers before anything opens, so without a display too: what it prints, on
// which stream, and the status. A file to record into that exists already is refused before
// anything is played, and left as it was, whatever the % fields its name was given through.
struct Answer {
    const char* what;
    std::vector<std::string> arguments;  // "{existing}" and "{year}" stand for a file and a field
    int status;
    std::string onStdout;                // stdout starts with it (empty: stdout is empty)
    std::string onStderr;                // stderr holds it (empty: stderr is empty)
};

TEST(CommandLine, AnswersWithoutADisplay) {
    FixtureDir dir;
    const std::string existing = dir.file("set.wav");
    std::ofstream(existing) << "last night's set";
    char year[8];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(year, sizeof year, "%Y", &local);
    std::ofstream(dir.file(std::string("set-") + year + ".wav")) << "this year's set";
    const std::string usage = "Uso: turnova [--record FILE] [--pass-rate N] [--help] [--version]";
    for (const Answer& a : {
             Answer{"--version", {"--version"}, 0, "turnova " TURNOVA_VERSION "\n", ""},
             Answer{"-v", {"-v"}, 0, "turnova " TURNOVA_VERSION "\n", ""},
             Answer{"--help", {"--help"}, 0, usage + "\n", ""},
             Answer{"-h among Qt's options", {"-platform", "xcb", "-h"}, 0, usage + "\n", ""},
             Answer{"an unknown option", {"--no-such-option"}, 2, "", "turnova: opzione sconosciuta: --no-such-option\n" + usage},
             Answer{"an argument", {"set.wav"}, 2, "", "turnova: argomento inatteso: set.wav\n" + usage},
             Answer{"--record without a file", {"--record"}, 2, "", usage},
             Answer{"--pass-rate that is no number", {"--pass-rate", "veloce"}, 2, "", "--pass-rate vuole un numero intero"},
             Answer{"--record twice", {"--record", "a.wav", "--record", "b.wav"}, 2, "", "una volta sola"},
             Answer{"--record into an existing file", {"--record", "{existing}"}, 2, "", "esiste già"},
             Answer{"--record into a name that expands to an existing file", {"--record", "{year}"}, 2, "", "esiste già"},
         }) {
        SCOPED_TRACE(a.what);
        const std::string errors = dir.file("stderr.log"), output = dir.file("stdout.log");
        std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\"", TURNOVA_BINARY, errors};
        for (std::string arg : a.arguments) {
            if (arg == "{existing}") arg = existing;
            if (arg == "{year}") arg = dir.file("set-%Y.wav");
            argv.push_back(arg);
        }
        std::string why;
        auto program = ChildProcess::start(argv, environmentWithoutDisplay(), dir.path(), output, why);
        ASSERT_TRUE(program) << why;
        const std::optional<int> status = program->waitFor(kDeadline);
        ASSERT_TRUE(status) << "still running after " << kDeadline.count() << " s";
        std::ifstream outIn(output), errIn(errors);
        const std::string out((std::istreambuf_iterator<char>(outIn)), std::istreambuf_iterator<char>());
        const std::string err((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
        EXPECT_EQ(*status, a.status) << "stdout:\n" << out << "stderr:\n" << err;
        if (a.onStdout.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out.rfind(a.onStdout, 0), 0u) << out;
        }
        if (a.onStderr.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(a.onStderr), std::string::npos) << err;
        }
    }
    std::ifstream kept(existing);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "last night's set");
}

INSTANTIATE_TEST_SUITE_P(Starts, NoDisplay,
                         ::testing::Values(Case{"WithoutDisplay", false}, Case{"WithSilentDisplay", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
