#include "ui/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnova::ui {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> arguments;
    CommandLine::Action action;
    int status;
    std::optional<std::string> record;
};

// Qt's own options are the application's: they pass by, values and all, in every spelling Qt
// takes, and what is left is the program's. (What the program prints is tested on the real
// binary, without a display.)
TEST(CommandLine, LeavesQtsOptionsToTheApplication) {
    using A = CommandLine::Action;
    for (const Case& c : {
             Case{"nothing", {}, A::Run, 0, std::nullopt},
             Case{"--record", {"--record", "set.wav"}, A::Run, 0, "set.wav"},
             Case{"-r", {"-r", "set.wav"}, A::Run, 0, "set.wav"},
             Case{"--record=", {"--record=set-%H%M.wav"}, A::Run, 0, "set-%H%M.wav"},
             Case{"-platform with its value", {"-platform", "offscreen", "--record", "a.wav"}, A::Run, 0, "a.wav"},
             Case{"--platform=", {"--platform=offscreen"}, A::Run, 0, std::nullopt},
             Case{"-display and -reverse", {"-display", ":3", "-reverse"}, A::Run, 0, std::nullopt},
             Case{"a value that looks like ours", {"-qwindowtitle", "--help"}, A::Run, 0, std::nullopt},
             Case{"a file after --", {"--record", "a.wav", "--", "b.wav"}, A::Exit, 2, std::nullopt},
             Case{"an unknown option among Qt's", {"-platform", "xcb", "--bogus"}, A::Exit, 2, std::nullopt},
             Case{"--help", {"--help"}, A::Exit, 0, std::nullopt},
             // A file's name is bytes, not text: one that is not UTF-8 comes back byte for byte.
             Case{"a name not in UTF-8", {"--record", "set-\xe8.wav"}, A::Run, 0, "set-\xe8.wav"},
             Case{"--record= not in UTF-8", {"--record=\xff\xfe.wav"}, A::Run, 0, "\xff\xfe.wav"},
             Case{"-r glued to a name not in UTF-8", {"-r\xe8.wav"}, A::Run, 0, "\xe8.wav"},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"turnova"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "9.9");
        EXPECT_EQ(line.action, c.action) << line.err;
        if (c.action == A::Exit) {
            EXPECT_EQ(line.status, c.status);
        }
        EXPECT_EQ(line.record, c.record);
    }
}

// The refusal names the unknown option as it was typed, whatever Qt makes of it.
TEST(CommandLine, NamesAnUnknownOptionAsItWasTyped) {
    for (const std::string typed : {"--bogus", "--bogus=1", "-bogus", "-x"}) {
        SCOPED_TRACE(typed);
        std::vector<std::string> words = {"turnova", "-r", "a.wav", typed};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "9.9");
        EXPECT_EQ(line.status, 2);
        EXPECT_NE(line.err.find("opzione sconosciuta: " + typed + "\n"), std::string::npos) << line.err;
    }
}

CommandLine parse(std::vector<std::string> words) {
    words.insert(words.begin(), "turnova");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data(), "9.9");
}

// The loop's pace: a whole number of passes a second, 0 for none; anything else starts nothing.
TEST(CommandLine, TakesAPassRateFromZeroToItsCeiling) {
    struct RateCase {
        std::vector<std::string> arguments;
        std::optional<int> rate;  // none: refused with status 2
    };
    for (const RateCase& c : {
             RateCase{{}, engine::kDefaultPassesPerSecond},
             RateCase{{"--pass-rate", "16000"}, 16000},
             RateCase{{"--pass-rate=0"}, 0},
             RateCase{{"--pass-rate", "1000000"}, 1000000},
             RateCase{{"--pass-rate", "1000001"}, std::nullopt},
             RateCase{{"--pass-rate", "-1"}, std::nullopt},
             RateCase{{"--pass-rate", "8000.5"}, std::nullopt},
             RateCase{{"--pass-rate", "otto"}, std::nullopt},
             RateCase{{"--pass-rate", ""}, std::nullopt},
             RateCase{{"--pass-rate", "99999999999"}, std::nullopt},
             RateCase{{"--pass-rate", "100", "--pass-rate", "200"}, std::nullopt},
             RateCase{{"--pass-rate"}, std::nullopt},
         }) {
        SCOPED_TRACE(c.arguments.empty() ? "nothing" : c.arguments.back());
        const CommandLine line = parse(c.arguments);
        if (c.rate) {
            EXPECT_EQ(line.action, CommandLine::Action::Run) << line.err;
            EXPECT_EQ(line.passesPerSecond, *c.rate);
        } else {
            EXPECT_EQ(line.action, CommandLine::Action::Exit);
            EXPECT_EQ(line.status, 2);
            EXPECT_NE(line.err.find("Uso: turnova"), std::string::npos) << line.err;
        }
    }
}

}  // namespace
}  // namespace turnova::ui
