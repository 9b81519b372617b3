#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/alsa_pcm.h"
#include "platform/common/file_descriptor.h"
#include "platform/common/memory_mapping.h"
#include "platform/common/sound_file.h"

namespace turnova::platform {
namespace {

// Whether a pipe's writing end is closed: its reader sees the end of the stream.
bool writerClosed(int reader) {
    char byte = 0;
    return ::read(reader, &byte, 1) == 0;
}

// The writing end of a pipe closes when its last owner lets it go, and not before: an owner moved
// from closes nothing, one moved onto closes what it held, close() says how the closing went.
TEST(FileDescriptor, ClosesOnceWhenItsLastOwnerLetsGo) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const FileDescriptor reader(fds[0]);
    {
        FileDescriptor first(fds[1]);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        { FileDescriptor gone(std::move(first)); }
        EXPECT_FALSE(writerClosed(reader.get())) << "an owner moved from closed the descriptor";
        EXPECT_EQ(errno, EAGAIN);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_FALSE(writerClosed(reader.get()));
    }
    EXPECT_TRUE(writerClosed(reader.get())) << "the last owner left the descriptor open";

    int more[2];
    ASSERT_EQ(::pipe2(more, O_CLOEXEC | O_NONBLOCK), 0);
    const FileDescriptor otherReader(more[0]);
    FileDescriptor onto(more[1]);
    int spare[2];
    ASSERT_EQ(::pipe2(spare, O_CLOEXEC | O_NONBLOCK), 0);
    const FileDescriptor spareReader(spare[0]);
    onto = FileDescriptor(spare[1]);
    EXPECT_TRUE(writerClosed(otherReader.get())) << "an owner moved onto kept what it held";
    EXPECT_EQ(onto.close(), 0);
    EXPECT_TRUE(writerClosed(spareReader.get()));
    EXPECT_EQ(onto.close(), 0) << "a second close() closes nothing";
}

// Whether the page at `address` is mapped: msync(2) says ENOMEM of an unmapped one.
bool mapped(void* address) { return ::msync(address, 1, MS_ASYNC) == 0; }

TEST(MemoryMapping, UnmapsOnceWhenItsLastOwnerLetsGo) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    MemoryMapping first = MemoryMapping::map(2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
    ASSERT_NE(first.data(), nullptr);
    void* const address = first.data();
    {
        MemoryMapping second(std::move(first));
        EXPECT_EQ(first.data(), nullptr);
        { MemoryMapping gone(std::move(first)); }
        EXPECT_TRUE(mapped(address)) << "an owner moved from unmapped the memory";
        static_cast<char*>(second.data())[page] = 1;
        EXPECT_EQ(second.bytes(), 2 * page);
    }
    EXPECT_FALSE(mapped(address)) << "the last owner left the memory mapped";
    errno = 0;
    const MemoryMapping refused = MemoryMapping::map(page, PROT_READ, MAP_SHARED, -1);
    EXPECT_EQ(refused.data(), nullptr);
    EXPECT_EQ(errno, EBADF) << "a refusal keeps the system's reason";
}

// A file written through an owner that was moved is closed once, by the last one: its header
// then holds every frame written (libsndfile writes the sizes at its close).
TEST(SoundFile, ClosesOnceWhenItsLastOwnerLetsGo) {
    char name[] = "/tmp/turnova-sound-file-XXXXXX";
    const FileDescriptor fd(::mkstemp(name));
    ASSERT_TRUE(fd.valid());
    const std::string path = name;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    constexpr sf_count_t kFrames = 1000;
    {
        SoundFile first = SoundFile::openDescriptor(fd.get(), SFM_WRITE, info);
        ASSERT_NE(first.get(), nullptr) << sf_strerror(nullptr);
        SoundFile second(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        { SoundFile gone(std::move(first)); }
        const std::vector<float> frames(2 * kFrames, 0.25f);
        EXPECT_EQ(sf_writef_float(second.get(), frames.data(), kFrames), kFrames) << "an owner moved from closed it";
    }
    SF_INFO read{};
    SNDFILE* check = sf_open(path.c_str(), SFM_READ, &read);
    ASSERT_NE(check, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(read.frames, kFrames) << "the last owner did not close the file";
    sf_close(check);
    ::unlink(path.c_str());
}

// ALSA's null device, opened, moved and closed once (a second close frees its handle twice, which
// the sanitizers see); a device that does not open leaves nothing to close.
TEST(AlsaPcm, ClosesOnceAndHoldsNothingWhereItDoesNotOpen) {
    AlsaPcm first;
    ASSERT_EQ(first.open("null", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    AlsaPcm second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_NE(second.get(), nullptr);
    EXPECT_EQ(first.close(), 0);
    EXPECT_EQ(snd_pcm_state(second.get()), SND_PCM_STATE_OPEN) << "an owner moved from closed it";
    EXPECT_EQ(second.close(), 0);
    EXPECT_EQ(second.get(), nullptr);

    AlsaPcm missing;
    EXPECT_LT(missing.open("turnova_no_such_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    EXPECT_EQ(missing.get(), nullptr);
}

}  // namespace
}  // namespace turnova::platform
