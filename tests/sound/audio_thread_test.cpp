#include "platform/sound/realtime/audio_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sound/files/wave_loader.h"

namespace turnova::sound {
namespace {

TEST(AudioThreadTest, ScopeMarksOnlyItsOwnLifetime) {
    EXPECT_FALSE(onAudioThread());
    {
        AudioThreadScope scope;
        EXPECT_TRUE(onAudioThread());
    }
    EXPECT_FALSE(onAudioThread());
}

using AudioThreadDeathTest = ::testing::Test;

TEST_F(AudioThreadDeathTest, BlockingCallOnTheAudioThreadAborts) {
    if (!audioThreadChecksEnabled()) GTEST_SKIP() << "built without TURNOVA_AUDIO_THREAD_CHECKS";
    EXPECT_DEATH(
        {
            AudioThreadScope scope;
            openWaveFile("/n.wav");  // short enough to need no allocation
        },
        "thread audio.*openWaveFile");
}

TEST_F(AudioThreadDeathTest, AllocationOnTheAudioThreadAborts) {
    if (!audioThreadAllocationTrapped())
        GTEST_SKIP() << "operator new is not trapped in this build (sanitizers bring their own allocator)";
    EXPECT_DEATH(
        {
            AudioThreadScope scope;
            auto grown = std::make_unique<std::vector<int>>(100);
            (void)grown;
        },
        "thread audio.*operator new");
}

// The tests are built to abort at a fault; the shipped program counts it and plays on. Here the
// counting, as the shipped program does it: an allocation and a blocking call on the audio
// thread are counted, the first named, and the program goes on.
TEST(AudioThreadTest, WhereFaultsDoNotAbortTheyAreCountedAndTheFirstNamed) {
    if (!audioThreadChecksEnabled()) GTEST_SKIP() << "built without TURNOVA_AUDIO_THREAD_CHECKS";
    EXPECT_TRUE(audioThreadFaultsAbort()) << "a test build must abort at a fault";
    const AudioThreadFaults before = audioThreadFaults();
    setAudioThreadFaultsAbort(false);
    {
        AudioThreadScope scope;
        requireNotAudioThread("a blocking call");
        if (audioThreadAllocationTrapped()) {
            auto grown = std::make_unique<std::vector<int>>(100);
            EXPECT_EQ(grown->size(), 100u);
        }
    }
    setAudioThreadFaultsAbort(true);
    const AudioThreadFaults after = audioThreadFaults();
    EXPECT_GE(after.count - before.count, audioThreadAllocationTrapped() ? 3u : 1u)  // the call, new and delete
        << "faults not counted";
    ASSERT_NE(after.first, nullptr);
    if (!before.first) {
        EXPECT_STREQ(after.first, "a blocking call");
    }
}

TEST(AudioThreadTest, AllocationElsewhereIsFine) {
    auto v = std::make_unique<std::vector<int>>(100);
    EXPECT_EQ(v->size(), 100u);
}

}  // namespace
}  // namespace turnova::sound
