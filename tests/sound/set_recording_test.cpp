#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sound/recording/set_recording.h"
#include "platform/sound/mixing/mixer.h"
#include "platform/sound/recording/recording_ring.h"
#include "platform/sound/sound_system.h"
#include "tests/sound/wave_in_memory.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using namespace std::chrono_literals;

// A block whose every sample says which block it is and where in it: what comes out of the ring
// shows whether whole blocks came through, in order.
std::vector<float> block(int sequence, int frames) {
    std::vector<float> b(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        b[2 * static_cast<std::size_t>(i)] = static_cast<float>(sequence);
        b[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(i);
    }
    return b;
}

// While nothing takes from the ring the audio side's pushes still return, those that find no room
// are dropped whole and counted, and what went in comes out whole and in order once the writer
// is back; then the two sides run at once, the writer stalling now and then.
TEST(RecordingRing, AStalledWriterCostsDroppedBlocksNeverAWait) {
    constexpr int kBlock = 128;
    RecordingRing ring(1000);  // rounded up to 1024 frames: 8 blocks
    ASSERT_EQ(ring.capacityFrames(), 1024u);
    int accepted = 0;
    for (int k = 0; k < 100; ++k) accepted += ring.push(block(k, kBlock).data(), kBlock);
    EXPECT_EQ(accepted, 8);
    EXPECT_EQ(ring.droppedBlocks(), 92u);
    EXPECT_EQ(ring.droppedFrames(), 92u * kBlock);
    std::vector<float> out(2 * 4096);
    ASSERT_EQ(ring.pop(out.data(), 4096), 8u * kBlock);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(out[2 * static_cast<std::size_t>(k * kBlock)], static_cast<float>(k));

    // Concurrently: blocks of changing sizes that wrap the ring's end at every place.
    constexpr int kBlocks = 20000;
    // Taken before the audio side starts, which may drop from its first pushes on.
    const std::uint64_t droppedBefore = ring.droppedFrames();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int k = 0; k < kBlocks; ++k) ring.push(block(k, 37 + k % 91).data(), static_cast<std::size_t>(37 + k % 91));
        done.store(true, std::memory_order_release);
    });
    std::uint64_t received = 0;
    float lastSequence = -1, lastIndex = -1;
    bool inOrder = true;
    std::vector<float> piece(2 * 300);
    for (int stall = 0;; ++stall) {
        const bool finished = done.load(std::memory_order_acquire);
        while (const std::size_t n = ring.pop(piece.data(), 300)) {
            for (std::size_t i = 0; i < n; ++i) {
                const float sequence = piece[2 * i], index = piece[2 * i + 1];
                // Within a block the index counts up from 0; a new block starts at 0 with a later
                // sequence, once the block before has come out to its last frame.
                const bool blockWhole = lastSequence < 0 || lastIndex == 37 + static_cast<int>(lastSequence) % 91 - 1;
                const bool next = (sequence == lastSequence && index == lastIndex + 1) ||
                                  (sequence > lastSequence && index == 0 && blockWhole);
                inOrder = inOrder && next;
                lastSequence = sequence;
                lastIndex = index;
            }
            received += n;
        }
        if (finished) break;
        if (stall % 7 == 0) std::this_thread::sleep_for(1ms);
    }
    audio.join();
    EXPECT_TRUE(inOrder) << "a block came out cut or out of order";
    std::uint64_t pushed = 0;
    for (int k = 0; k < kBlocks; ++k) pushed += static_cast<std::uint64_t>(37 + k % 91);
    EXPECT_EQ(received + (ring.droppedFrames() - droppedBefore), pushed) << "frames lost without being counted";
}

// What the mixer renders, after the limiter, the end's fade and the clamp, is what the ring gets;
// a ring let go gets nothing more.
TEST(RecordingRing, GetsExactlyWhatTheMixerRenders) {
    const auto wave = std::make_shared<WaveData>(test::makeWave(48000, 2, 48000, SampleStorage::Float32, [](std::int64_t i, int c) {
        return 1.5 * std::sin(0.05 * static_cast<double>(i) + c);  // past full scale: the limiter works
    }));
    Mixer mixer(48000);
    auto voice = mixer.addVoice(wave);
    voice->play();
    auto ring = std::make_shared<RecordingRing>(1 << 14);
    mixer.setRecording(ring);
    std::vector<float> out(2 * 3000), kept(2 * 3000);
    mixer.render(out.data(), 1000);
    mixer.fadeOut();
    mixer.render(out.data() + 2000, 2000);
    ASSERT_EQ(ring->pop(kept.data(), 3000), 3000u);
    EXPECT_EQ(kept, out);
    mixer.setRecording(nullptr);
    mixer.render(out.data(), 500);
    EXPECT_EQ(ring->pop(kept.data(), 3000), 0u);
}

class SetRecordingTest : public ::testing::Test {
protected:
    test::FixtureDir dir_;
};

// A file size limit for the guard's life, which fails a write as a full disk does (with SIGXFSZ
// ignored, as a write error rather than the signal's end of the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(::signal(SIGXFSZ, SIG_IGN)) {
        if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::runtime_error("getrlimit");
        struct rlimit small = before_;
        small.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit before_ {};
    void (*oldHandler_)(int);
};
constexpr rlim_t kFewBlocksBytes = 64 * 1024;

TEST_F(SetRecordingTest, NamesExpandTheirTimeFieldsAndTheHomeFolder) {
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 23;
    t.tm_min = 45;
    t.tm_isdst = -1;
    const std::time_t at = std::mktime(&t);
    EXPECT_EQ(SetRecording::expandName("set-%Y%m%d-%H%M.wav", at), "set-20270102-2345.wav");
    EXPECT_EQ(SetRecording::expandName("100%% live.wav", at), "100% live.wav");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(SetRecording::expandName("~/Musica/%Y.wav", at), std::string(home) + "/Musica/2027.wav");
    EXPECT_THROW(SetRecording::expandName("", at), RecordingError);
}

// The file: float stereo at the rate given, every frame the ring got, and a header that is true.
TEST_F(SetRecordingTest, WritesWhatTheRingGetsAsFloatStereoAtTheOutputsRate) {
    const std::string path = dir_.file("set.wav");
    std::vector<float> sent;
    {
        SetRecording recording(path, 44100);
        for (int k = 0; k < 50; ++k) {
            const auto b = block(k, 512);
            ASSERT_TRUE(recording.ring()->push(b.data(), 512));
            sent.insert(sent.end(), b.begin(), b.end());
        }
        recording.finish();
        EXPECT_EQ(recording.framesWritten(), 50 * 512);
        EXPECT_FALSE(recording.takeFailure());
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    // Below 4 GiB libsndfile makes the RF64 file RIFF again, with the extensible format tag.
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    std::vector<float> read(sent.size());
    EXPECT_EQ(sf_readf_float(f, read.data(), 50 * 512), 50 * 512);
    sf_close(f);
    EXPECT_EQ(read, sent);
}

TEST_F(SetRecordingTest, AnExistingFileIsNeverWrittenOver) {
    const std::string path = dir_.file("taken.wav");
    std::ofstream(path) << "a set of last night";
    try {
        SetRecording recording(path, 48000);
        ADD_FAILURE() << "an existing file was taken for the recording";
    } catch (const RecordingError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("esiste già"), std::string::npos) << e.what();
    }
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "a set of last night");
}

// A disk that fills up (here: a file size limit, which fails a write as a full disk does) stops
// the writing with one message naming the file; the audio side goes on pushing, unharmed.
TEST_F(SetRecordingTest, AWriteThatFailsIsSaidOnceAndTheRingGoesOn) {
    const std::string path = dir_.file("full.wav");
    std::optional<std::string> failure;
    {
        const FileSizeLimit limit(kFewBlocksBytes);
        SetRecording recording(path, 48000);
        const auto b = block(1, 512);
        for (int k = 0; k < 200; ++k) recording.ring()->push(b.data(), 512);
        EXPECT_TRUE(test::waitUntil([&] { return (failure = recording.takeFailure()).has_value(); }, 5s));
        EXPECT_FALSE(recording.takeFailure()) << "said twice";
        for (int k = 0; k < 200; ++k) recording.ring()->push(b.data(), 512);
        recording.finish();
        EXPECT_FALSE(recording.takeFailure()) << "said again after the end";
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(path), std::string::npos) << *failure;
    EXPECT_NE(failure->find("più grande di quanto il disco ammetta"), std::string::npos) << *failure;
}

// Through the sound system: a write that fails ends the recording once its box is asked for (the
// set goes on unrecorded, and nothing more is said); one that fails in the last writes, at the
// end, is said in the closing line, since no box comes after it.
TEST_F(SetRecordingTest, TheSoundSystemEndsAFailedRecordingAndSaysALateFailureInItsClosingLine) {
    const FileSizeLimit limit(kFewBlocksBytes);
    std::vector<float> out(2 * 4800);
    {
        const std::string path = dir_.file("stopped.wav");
        auto sound = makeOfflineSoundSystem(48000);
        sound->startRecording(path);
        std::optional<std::string> box;
        EXPECT_TRUE(test::waitUntil([&] {
            sound->render(out.data(), 4800);
            return (box = sound->checkRecording()).has_value();
        }, 5s));
        ASSERT_TRUE(box);
        EXPECT_NE(box->find(path), std::string::npos) << *box;
        sound->render(out.data(), 4800);
        EXPECT_FALSE(sound->checkRecording()) << "said twice";
        EXPECT_EQ(sound->finishRecording(), "") << "the recording was still under way";
    }
    {
        auto sound = makeOfflineSoundSystem(48000);
        sound->startRecording(dir_.file("late.wav"));
        for (int k = 0; k < 10; ++k) sound->render(out.data(), 4800);  // a second: more than the file may hold
        const std::string closing = sound->finishRecording();
        EXPECT_NE(closing.find("si è fermata"), std::string::npos) << closing;
    }
}

}  // namespace
}  // namespace turnova::sound
