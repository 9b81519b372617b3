// The installed program on a real kernel's sound card, in the test guest: the loopback card is
// ALSA's default device through a plug, as a desktop without a sound server has it. Periods too
// short for the machine are made longer once, and the deck plays on; with no deck playing the
// card is stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/wait_until.h"
#include "tests/vm/guest_program.h"
#include "tests/vm/virtual_device.h"

using namespace turnova::test;

namespace {

// A pause of the whole program long enough to empty any buffer it asks of a card (three periods
// of a few milliseconds, emulated many times slower), so that each one is an underrun.
constexpr auto kStoppedFor = std::chrono::milliseconds(300);
// The underruns the program takes before it makes its periods longer (platform/sound/output/alsa_stream.h).
constexpr int kUnderrunsBeforeEnlarging = 3;
// Of the tone's pitch: the median of a second's cycles, through the underruns that emulation
// brings, is good to far less.
constexpr double kPitchTolerance = 2;
constexpr double kLevelTolerance = 0.05;  // of full scale
constexpr double kHeardAfterSeconds = 1;  // of tone measured once the periods are longer
constexpr double kAfterPauseSeconds = 0.2;  // of sound recorded after a pause before the next
// Where the kernel tells the state of the card's playback side: SETUP once a stream has stopped
// it, RUNNING while it plays.
constexpr const char* kPlaybackStatus = "/proc/asound/Loopback/pcm0p/sub0/status";

// The word after "state:" in kPlaybackStatus; "closed" (the file's only word then) while no
// program has the card open.
std::string playbackState() {
    std::ifstream in(kPlaybackStatus);
    std::string word, last;
    while (in >> word) {
        if (last == "state:") return word;
        last = word;
    }
    return last;
}

class OnASoundCard : public ::testing::Test, protected GuestProgram {
protected:
    void SetUp() override { setUpGuest(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { tearDownGuest(HasFailure()); }

    // Stops the whole program for kStoppedFor, then waits until the card's capture side has
    // recorded a moment more, so that the program has written to the card again.
    void pauseProgram() {
        const Recording r = captured();
        ASSERT_EQ(::kill(program_->pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(kStoppedFor);
        ASSERT_EQ(::kill(program_->pid(), SIGCONT), 0);
        ASSERT_TRUE(waitForFrames(r.frames() + frames(r, kAfterPauseSeconds))) << "no sound after the pause\n" << log();
    }

    static std::size_t frames(const Recording& r, double seconds) { return static_cast<std::size_t>(seconds * r.rate); }

    // Records kHeardAfterSeconds more and expects the tone in it at its pitch and level.
    void expectToneHeard() {
        const Recording before = captured();
        const std::size_t from = before.frames(), to = from + frames(before, kHeardAfterSeconds);
        ASSERT_TRUE(waitForFrames(to));
        const Recording r = captured();
        EXPECT_NEAR(heardFrequency(r, from, to), kToneHz, kPitchTolerance);
        EXPECT_NEAR(heardLevel(r, from, to), kToneAmplitude, kLevelTolerance);
    }

    // Makes a desktop's keyboard and mouse, both read in the background (without either the
    // program would say what acts only in the window, in a box that can stand where the deck's
    // controls are clicked), then starts the program as the player.
    void startOnADesktop() {
        std::string why;
        keyboard_ = VirtualDevice::make(VirtualDevice::Kind::Keyboard, kDeviceWithin, why);
        ASSERT_TRUE(keyboard_) << why;
        mouse_ = VirtualDevice::make(VirtualDevice::Kind::Mouse, kDeviceWithin, why);
        ASSERT_TRUE(mouse_) << why;
        ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    }

    // The number after `pattern`'s first group in the first line of the log that matches it; -1
    // when none does.
    long figure(const std::regex& pattern) const {
        const std::string said = log();
        std::smatch m;
        return std::regex_search(said, m, pattern) ? std::stol(m[1].str()) : -1;
    }

private:
    std::unique_ptr<VirtualDevice> keyboard_;
    std::unique_ptr<VirtualDevice> mouse_;
};

TEST_F(OnASoundCard, AnOutputThatKeepsRunningDryGetsPeriodsTwiceAsLongOnceAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(startOnADesktop());
    ASSERT_NO_FATAL_FAILURE(startCapture());
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    const long first = figure(std::regex(R"(turnova: uscita: ALSA default \(ALSA "plug"\).* \((\d+) frame a periodo)"));
    ASSERT_GT(first, 0) << "not the card's own output through ALSA\n" << log();

    const std::regex enlarged(R"(turnova: uscita: il dispositivo restava senza campioni: ora i suoi periodi sono di (\d+) frame)");
    for (int i = 0; i < kUnderrunsBeforeEnlarging; ++i) ASSERT_NO_FATAL_FAILURE(pauseProgram());
    ASSERT_TRUE(waitUntil([&] { return figure(enlarged) > 0; }, kHeardWithin))
        << "no word of longer periods after " << kUnderrunsBeforeEnlarging << " underruns\n" << log();
    const long longer = figure(enlarged);
    std::cerr << "periods of " << first << " frames, then of " << longer << "\n";
    EXPECT_NEAR(longer, 2 * first, first / 8) << log();

    // The deck plays on at its pitch; more underruns leave the periods as they are.
    ASSERT_NO_FATAL_FAILURE(expectToneHeard());
    for (int i = 0; i < kUnderrunsBeforeEnlarging; ++i) ASSERT_NO_FATAL_FAILURE(pauseProgram());
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    const auto status = program_->waitFor(kExitWithin);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << log();
    EXPECT_EQ(*status, 0) << log();
    const std::string said = log();
    const auto lines = std::distance(std::sregex_iterator(said.begin(), said.end(), enlarged), std::sregex_iterator());
    EXPECT_EQ(lines, 1) << said;
    EXPECT_GE(figure(std::regex(R"(turnova: vuoti dell'uscita \(underrun\): (\d+))")), 2 * kUnderrunsBeforeEnlarging) << said;
}

// With no deck playing, the program stops the card and asks nothing of it; a play starts it
// again, and the tone is heard at its pitch and level.
TEST_F(OnASoundCard, AnIdleOutputStopsTheCardAndAPlayStartsItAgain) {
    ASSERT_NO_FATAL_FAILURE(startOnADesktop());
    ASSERT_TRUE(waitUntil([] { return playbackState() == "SETUP"; }, kHeardWithin, std::chrono::milliseconds(50)))
        << "the card's playback side is " << playbackState() << " with no deck playing\n" << log();
    ASSERT_NO_FATAL_FAILURE(startCapture());
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    EXPECT_EQ(playbackState(), "RUNNING");
    ASSERT_NO_FATAL_FAILURE(expectToneHeard());
}

}  // namespace
