/*
 * Checks the helpers that join and recognise file names, build a directory's chain of parents,
 * choose which mounts count as drives and list a directory. The first three run over tables of
 * cases as parameterised tests. The drive helpers get mount tables and folder lists written out
 * here, so their results do not depend on the machine. Only the last two tests touch the disk, in
 * a temporary folder that the fixture makes before and removes after each of them.
 */
#include "ui/directory_listing.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace turnova::ui {
namespace {

namespace fs = std::filesystem;

struct JoinCase {
    const char* dir;
    const char* name;
    const char* path;
};

// googletest finds this overload through the namespace of JoinCase, so the two must stay together;
// without it a failing case would print as raw bytes.
void PrintTo(const JoinCase& c, std::ostream* out) { *out << '"' << c.dir << "\" + \"" << c.name << '"'; }

class JoinPath : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, PutsExactlyOneSlash) {
    EXPECT_EQ(joinPath(GetParam().dir, GetParam().name), GetParam().path);
}

// A slash is added only where dir does not end in one, so "/home/dj/" does not give
// "/home/dj//b.WAV". An empty dir gives the bare name: a slash there would move it to the root.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPath,
                         testing::Values(JoinCase{"/", "a.wav", "/a.wav"},
                                         JoinCase{"/home", "a.wav", "/home/a.wav"},
                                         JoinCase{"/home/dj/", "b.WAV", "/home/dj/b.WAV"},
                                         JoinCase{"/media/usb stick", "c d.wav", "/media/usb stick/c d.wav"},
                                         JoinCase{"", "a.wav", "a.wav"}));

struct NameCase {
    const char* name;
    bool wave;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class WaveName : public testing::TestWithParam<NameCase> {};

TEST_P(WaveName, EndsInWavInAnyCase) { EXPECT_EQ(isWaveName(GetParam().name), GetParam().wave); }

// The extension needs its dot and a name before it, which rules out "awav" and ".wav", and it must
// come last: "x.tar.wAv" passes, "a.wav.txt" does not.
INSTANTIATE_TEST_SUITE_P(Cases, WaveName,
                         testing::Values(NameCase{"a.wav", true}, NameCase{"B.WAV", true},
                                         NameCase{"d.Wav", true}, NameCase{"x.tar.wAv", true},
                                         NameCase{"c.txt", false}, NameCase{"wav", false},
                                         NameCase{".wav", false}, NameCase{"a.wave", false},
                                         NameCase{"a.wav.txt", false}, NameCase{"awav", false}));

struct AncestorCase {
    const char* dir;
    std::vector<std::string> chain;
};

void PrintTo(const AncestorCase& c, std::ostream* out) { *out << '"' << c.dir << '"'; }

class Ancestors : public testing::TestWithParam<AncestorCase> {};

TEST_P(Ancestors, RunFromTheRootDownToTheDirectory) {
    EXPECT_EQ(ancestorsOf(GetParam().dir), GetParam().chain);
}

// Dots are resolved before the chain is built: in "/home/./dj/../mix" the ".." cancels dj, which
// leaves "/home/mix". A trailing slash adds no entry, and "/.." stays at the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ancestors,
    testing::Values(AncestorCase{"/", {"/"}}, AncestorCase{"/home", {"/", "/home"}},
                    AncestorCase{"/home/dj/", {"/", "/home", "/home/dj"}},
                    AncestorCase{"/home/./dj/../mix", {"/", "/home", "/home/mix"}},
                    AncestorCase{"/..", {"/"}}));

TEST(RealMountPoints, RootFirstThenRealFileSystemsSortedOnce) {
    // Five of the fourteen entries remain. Kernel file systems, tmpfs, the squashfs image, the
    // gvfs mount and the entry without a path are dropped, and the second "/home" adds nothing;
    // the network mount stays.
    const std::vector<platform::Mount> mounts = {
        {"/proc", "proc"},
        {"/sys", "sysfs"},
        {"/media/dj/USB STICK", "vfat"},
        {"/dev/shm", "tmpfs"},
        {"/home", "ext4"},
        {"/", "ext4"},
        {"/tmp", "tmpfs"},
        {"/sys/fs/cgroup", "cgroup2"},
        {"/snap/core/1", "squashfs"},
        {"/run/user/1000/gvfs", "fuse.gvfsd-fuse"},
        {"/run/media/dj/CARD", "exfat"},
        {"/mnt/music", "nfs4"},
        {"/home", "ext4"},
        {"", ""},
    };
    EXPECT_EQ(realMountPoints(mounts),
              (std::vector<std::string>{"/", "/home", "/media/dj/USB STICK", "/mnt/music",
                                        "/run/media/dj/CARD"}));
}

TEST(RealMountPoints, RootIsThereEvenWhenTheTableHasNone) {
    EXPECT_EQ(realMountPoints({}), std::vector<std::string>{"/"});
    EXPECT_EQ(realMountPoints({{"/", "overlay"}}), std::vector<std::string>{"/"});
}

struct PlacesCase {
    const char* what;
    std::vector<std::string> mounts;
    std::vector<std::string> folders;  // the home and music folders that exist
    std::vector<std::string> places;
};

TEST(DrivePlaces, RootThenHomeAndMusicThenTheOtherMountsEachOnce) {
    // Folders are normalised before they are compared, so "/home/dj/" does not appear beside
    // "/home/dj". Relative and empty folders are dropped, and a home that is also a mount point is
    // listed once.
    const PlacesCase cases[] = {
        {"home and music", {"/", "/media/dj/USB"}, {"/home/dj", "/home/dj/Musica"},
         {"/", "/home/dj", "/home/dj/Musica", "/media/dj/USB"}},
        {"music folder set to home", {"/"}, {"/home/dj", "/home/dj/"}, {"/", "/home/dj"}},
        {"no music folder", {"/"}, {"/home/dj"}, {"/", "/home/dj"}},
        {"home is a mount point", {"/", "/home/dj", "/mnt/music"}, {"/home/dj"},
         {"/", "/home/dj", "/mnt/music"}},
        {"home is the root", {"/"}, {"/", "/Music"}, {"/", "/Music"}},
        {"unnormalised and relative", {"/"}, {"/home//dj/./Music/", "Music", ""},
         {"/", "/home/dj/Music"}},
        {"nothing but mounts", {"/", "/run/media/dj/CARD"}, {}, {"/", "/run/media/dj/CARD"}},
    };
    for (const PlacesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drivePlaces(c.mounts, c.folders), c.places);
    }
}

// The process id and the test's name keep tests that run at the same time out of each other's
// folder. SetUp first clears what an earlier run with the same id may have left.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("turnova-listing-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }

    fs::path dir;
};

TEST_F(TempDir, ListsWaveFilesInAnyCaseSortedAndSubdirectories) {
    for (const char* name : {"c.txt", "d.Wav", "B.WAV", "a.wav", ".hidden.wav", "wav"}) touch(name);
    // A directory called beta.wav belongs with the subdirectories whatever its name, and dot names
    // appear in neither list. The order ignores case: by bytes B.WAV would come before a.wav.
    for (const char* sub : {"zeta", "Alpha", "beta.wav", ".git"}) fs::create_directory(dir / sub);
    const DirectoryListing listing = listDirectory(dir.string());
    EXPECT_EQ(listing.waveFiles, (std::vector<std::string>{"a.wav", "B.WAV", "d.Wav"}));
    EXPECT_EQ(listing.subdirectories, (std::vector<std::string>{"Alpha", "beta.wav", "zeta"}));
}

TEST_F(TempDir, AnUnreadableDirectoryNamesItselfAndTheReason) {
    const std::string gone = (dir / "gone").string();
    try {
        listDirectory(gone);
        FAIL() << "listed a directory that does not exist";
    } catch (const ListingError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(gone), std::string::npos) << message;
        EXPECT_NE(message.find("la cartella non esiste"), std::string::npos) << message;
    }
    // A path that exists but is a plain file must fail the same way as a missing one.
    touch("plain");
    EXPECT_THROW(listDirectory((dir / "plain").string()), ListingError);
}

}  // namespace
}  // namespace turnova::ui
