#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sound/sound_system.h"
#include "tests/support/sound_server.h"
#include "tests/support/wave_fixture.h"

// libpulse and ALSA's plug-ins run threads of their own and are not instrumented, and ALSA
// unloads its plug-ins before exit, leaving what they keep without a name that a suppression
// could match: their races and leaks are not ours. Leaks are therefore not checked in this test
// program (the mixer's own tests check them); addressing errors still are.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\nrace:libpulse.so\nrace:libasound\n";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

TEST(SoundOutputTest, PlaysAFileThroughTheRealStreamIntoASoundServer) {
    std::string why;
    auto server = test::SoundServer::start(why);
    if (!server) GTEST_SKIP() << "no private sound server: " << why;
    server->applyToThisProcess();

    test::FixtureDir dir;
    const std::string file = dir.file("chirp.wav");
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", "1.5", "sine",
                                "300-3000", "vol", "0.5"}),
              0);

    std::unique_ptr<MixerSoundSystem> sound;
    try {
        sound = openDefaultSoundSystem();
    } catch (const SoundError& e) {
        FAIL() << "the sound server runs but the output does not open: " << e.what();
    }
    EXPECT_FALSE(sound->deviceName().empty());
    EXPECT_GT(sound->streamLatency(), 0.0);
    auto buffer = sound->openDevice()->createBufferFromFile(file, {}, {});

    const std::string heard = dir.file("heard.wav");
    ASSERT_TRUE(server->startRecording(heard, why)) << why;
    buffer->play();
    bool trailed = false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (buffer->playing() && std::chrono::steady_clock::now() < deadline) {
        const CursorPair c = buffer->cursors();
        ASSERT_GE(c.write, c.play);
        trailed = trailed || c.write > c.play;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(buffer->playing()) << "did not play to the end within 15 s";
    EXPECT_TRUE(trailed) << "the play cursor never trailed the write cursor";
    std::this_thread::sleep_for(std::chrono::duration<double>(sound->streamLatency()) + 400ms);
    server->stopRecording();

    const double correlation = test::alignedCorrelation(heard, file, why);
    EXPECT_GE(correlation, 0.9) << why;
    RecordProperty("correlation", std::to_string(correlation));
    std::printf("correlation %.4f, stream latency %.1f ms, device low latency %.1f ms, underruns %llu, %s\n",
                correlation, 1000 * sound->streamLatency(), 1000 * sound->deviceLowLatency(),
                static_cast<unsigned long long>(sound->underruns()), sound->deviceName().c_str());
}

}  // namespace
}  // namespace turnova::sound
