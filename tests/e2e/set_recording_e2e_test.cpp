// The real program recording its set (--record FILE) under a private X server and sound server:
// the file it writes against what the sound server heard of the same set, after Escape and
// after a SIGKILL.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/real_program.h"
#include "tests/support/wave_fixture.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;

namespace {

// What is played before the end: long enough for the header's second-by-second updates to count.
constexpr double kPlayedSeconds = 3.5;
// The file and the sound server's recording of the same set: the same sound, but for the
// server's own conversions (none here but float to the sink's format).
constexpr double kLeastMatch = 0.99;
// After Escape the file holds the whole set, the end's fade included: its sound ends where the
// server's does, within a few periods.
constexpr double kEndsWithin = 0.05;  // seconds
// After a SIGKILL it holds all but about the last second: the header is made true once a second.
constexpr double kKilledLosesAtMost = 1.5;  // seconds

// The sizes a wave file's header declares, against the bytes it holds: a reader that trusts the
// header (as many do; libsndfile reads on past it) plays what the header says.
struct DeclaredData {
    bool found = false;
    std::uint64_t declared = 0;  // bytes, the 'data' chunk's size (ds64's for RF64)
    std::uint64_t present = 0;   // bytes after the chunk's header, to the file's end
};

DeclaredData declaredData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DeclaredData d;
    const auto chunks = riffChunksIn(b);
    if (!chunks) return d;
    const bool rf64 = b.compare(0, 4, "RF64") == 0;
    std::uint64_t ds64Data = 0;
    for (const FoundChunk& c : *chunks) {
        // ds64: the RIFF and data sizes, eight bytes each, that RF64's own fields stand in for.
        if (c.id == "ds64" && c.body + 16 <= b.size()) ds64Data = littleEndianAt(&b[c.body + 8], 8);
        if (c.id == "data") {
            d.found = true;
            d.declared = rf64 && c.declared == 0xFFFFFFFFu ? ds64Data : c.declared;
            d.present = b.size() - c.body;
            return d;
        }
    }
    return d;
}

enum class End { Escape, Kill };

class SetRecordingE2E : public ::testing::TestWithParam<End>, protected RealProgram {
protected:
    void SetUp() override { setUpServers("record"); }
    void TearDown() override { tearDownServers(HasFailure()); }
};

TEST_P(SetRecordingE2E, TheFileHoldsWhatTheSoundServerHeard) {
    makeFixture("a.wav", "synth 20 pinknoise vol 0.5");
    const std::string file = dir_ + "/set.wav";
    // The server records from before the program starts, so that it holds all the file does.
    record();
    startProgram({}, {"--record", file});
    clickRow(kLeftFileList, 0, 2);
    click(kLeftPlay);
    ASSERT_TRUE(waitForHeard([](const Recording& r) { return r.onset() + r.at(kPlayedSeconds) <= r.frames(); }, 10s))
        << "the deck was not heard\n" << log();
    if (GetParam() == End::Escape) {
        xdo({"key", "Escape"});
        const auto status = program_->waitFor(2s);
        ASSERT_TRUE(status.has_value()) << "still running 2 s after Escape\n" << log();
        EXPECT_EQ(*status, 0) << log();
        EXPECT_NE(log().find("turnova: \"" + file + "\", registrazione: "), std::string::npos)
            << "no closing line for the recording\n" << log();
    } else {
        program_->kill();  // and reaps it
    }
    const Recording heard = stopRecording();

    std::string why;
    const Recording written = Recording::read(file, why);
    ASSERT_GT(written.frames(), 0u) << "the file does not read: " << why << "\n" << log();
    EXPECT_EQ(written.rate, heard.rate) << "the file is not at the output's rate";
    const double match = alignedCorrelation(dir_ + "/heard.wav", file, why);
    EXPECT_GE(match, kLeastMatch) << why;
    const double heardSeconds = double(heard.soundEnd() - heard.onset()) / heard.rate;
    const double writtenSeconds = double(written.soundEnd() - written.onset()) / written.rate;
    std::cerr << "heard " << heardSeconds << " s, the file holds " << writtenSeconds << " s, match " << match << "\n";
    const DeclaredData data = declaredData(file);
    ASSERT_TRUE(data.found) << "no data chunk in " << file;
    const double bytesPerSecond = 2.0 * sizeof(float) * written.rate;
    std::cerr << "the header declares " << data.declared << " bytes of " << data.present << "\n";
    EXPECT_LE(data.declared, data.present);
    if (GetParam() == End::Escape) {
        EXPECT_NEAR(writtenSeconds, heardSeconds, kEndsWithin);
        EXPECT_EQ(data.declared, data.present) << "the header is not true at the end";
    } else {
        EXPECT_GE(double(data.declared), double(data.present) - kKilledLosesAtMost * bytesPerSecond)
            << "the header lags the data by more than about a second";
        EXPECT_GE(writtenSeconds, heardSeconds - kKilledLosesAtMost);
        EXPECT_LE(writtenSeconds, heardSeconds + kEndsWithin);
        EXPECT_GE(double(data.declared) / bytesPerSecond, heardSeconds - kKilledLosesAtMost)
            << "a reader that trusts the header hears less than all but about the last second";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SetRecordingE2E, ::testing::Values(End::Escape, End::Kill),
                         [](const ::testing::TestParamInfo<End>& info) {
                             return std::string(info.param == End::Escape ? "AfterEscape" : "AfterSigkill");
                         });

}  // namespace
