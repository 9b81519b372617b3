/*
 * Runs short shell programs through runCommand(), captureOutput() and ChildProcess, and checks the
 * status, output, log text or reason that comes back. Children started in the background write to
 * a log in a FixtureDir, which lastWords() reads once a wait has shown that the text is there. The
 * programs are real ones, so the tests need sh, sleep and readlink on the PATH and a mounted
 * /proc.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

namespace turnova::test {
namespace {

using namespace std::chrono_literals;

// Longer than any of these short programs takes, so that only a fault reaches it.
constexpr auto kEndsWithin = 10s;
// A program that no PATH has.
constexpr const char* kMissing = "turnova-no-such-program";

// The two expectations part only at a signal: runCommand() folds it into -1, while captureOutput()
// gives 128 + n, so SIGKILL (9) comes out as 137.
struct StatusCase {
    const char* name;
    std::vector<std::string> argv;
    int ran;       // what runCommand() says
    int captured;  // what captureOutput() says
};

TEST(RunToTheEnd, TheExitStatusASignalAndAProgramThatIsNotThere) {
    const StatusCase cases[] = {
        {"exits 0", {"sh", "-c", "exit 0"}, 0, 0},
        {"exits 3", {"sh", "-c", "exit 3"}, 3, 3},
        {"killed", {"sh", "-c", "kill -KILL $$"}, -1, 128 + SIGKILL},
        {"not there", {kMissing}, -1, -1},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(runCommand(c.argv), c.ran) << c.name;
        // Not -1, so that the -1 expected for the missing program must have been written by
        // captureOutput().
        int status = 0;
        captureOutput(c.argv, currentEnvironment(), status);
        EXPECT_EQ(status, c.captured) << c.name;
    }
}

TEST(RunToTheEnd, OutputIsKeptAndTheEnvironmentAndInputAreTheTests) {
    int status = -1;
    // These two strings are the child's whole environment; nothing of the test's own is added to
    // them.
    EXPECT_EQ(captureOutput({"sh", "-c", "echo \"$TURNOVA_CHECK\""}, {"TURNOVA_CHECK=seen", "PATH=/usr/bin:/bin"}, status),
              "seen\n");
    EXPECT_EQ(status, 0);
    {
        // The test's own input a pipe for the while, whatever ctest gave it (often /dev/null).
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        // Holds on to the real input, since dup2() closes what descriptor 0 had; without it later
        // tests would be left with the pipe.
        const int saved = ::dup(STDIN_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        // readlink names its own descriptor 0: an inherited input would show as "pipe:[...]".
        const std::string childInput = captureOutput({"readlink", "/proc/self/fd/0"}, currentEnvironment(), status);
        ::dup2(saved, STDIN_FILENO);
        for (const int fd : {saved, input[0], input[1]}) ::close(fd);
        EXPECT_EQ(childInput, "/dev/null\n") << "no child reads the test's own input";
    }
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "TURNOVA_CHECK=seen");
    EXPECT_EQ(runCommand({"sh", "-c", "test \"$TURNOVA_CHECK\" = seen"}, env), 0);
}

TEST(ChildProcess, RunsInItsFolderWithItsOutputInTheLog) {
    FixtureDir dir;
    std::string why;
    auto child = ChildProcess::start({"sh", "-c", "pwd; echo complaint >&2; exit 5"}, currentEnvironment(), dir.path(),
                                     dir.file("child.log"), why);
    ASSERT_TRUE(child) << why;
    EXPECT_EQ(child->waitFor(kEndsWithin), 5);
    // Answered from the status that waitFor() stored, as a reaped process cannot be waited for
    // twice.
    EXPECT_FALSE(child->running());
    const std::string log = lastWords(dir.file("child.log"));
    EXPECT_NE(log.find(dir.path() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("complaint"), std::string::npos) << log;
}

TEST(ChildProcess, WhatCannotStartSaysWhyAtOnce) {
    FixtureDir dir;
    std::string why;
    EXPECT_FALSE(ChildProcess::start({kMissing}, currentEnvironment(), "", dir.file("missing.log"), why));
    EXPECT_NE(why.find(kMissing), std::string::npos) << why;
    // Emptied so that the last failure's text cannot satisfy the next check.
    why.clear();
    // The folder is checked before the log is opened or anything is spawned, so the reason names
    // the folder.
    EXPECT_FALSE(ChildProcess::start({"true"}, currentEnvironment(), dir.file("no-folder"), dir.file("folder.log"), why));
    EXPECT_NE(why.find("no-folder"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(ChildProcess::start({"true"}, currentEnvironment(), "", dir.file("no-folder/x.log"), why));
    EXPECT_NE(why.find("x.log"), std::string::npos) << why;
}

TEST(ChildProcess, StopAsksFirstAndKillsWhatDoesNotListen) {
    FixtureDir dir;
    std::string why;
    auto listens = ChildProcess::start({"sleep", "60"}, currentEnvironment(), "", dir.file("listens.log"), why);
    ASSERT_TRUE(listens) << why;
    // sleep leaves SIGTERM at its default action, so it ends within the grace with 128 + 15 = 143.
    EXPECT_EQ(listens->stop(SIGTERM, kEndsWithin), 128 + SIGTERM);

    // Ready once it says so: before the trap is set, SIGTERM would end it.
    auto deaf = ChildProcess::start({"sh", "-c", "trap '' TERM; echo ready; exec sleep 60"}, currentEnvironment(), "",
                                    dir.file("deaf.log"), why);
    ASSERT_TRUE(deaf) << why;
    ASSERT_TRUE(waitUntil([&] { return lastWords(dir.file("deaf.log")) == "ready\n"; }, kEndsWithin));
    // An ignored signal stays ignored across exec, so sleep is deaf too. The grace is always used
    // up here, hence a short one; then SIGKILL gives 137.
    EXPECT_EQ(deaf->stop(SIGTERM, 100ms), 128 + SIGKILL);
    EXPECT_FALSE(deaf->running());
}

}  // namespace
}  // namespace turnova::test
