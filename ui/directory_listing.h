#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/mount_table.h"

namespace turnova::ui {

// A directory that could not be listed. The message names the directory and the reason.
class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// dir + "/" + name, with exactly one "/" between them: none added when dir already ends in one
// (the root "/"). An empty dir gives the name alone.
std::string joinPath(std::string_view dir, std::string_view name);

// True when the name ends in ".wav" in any letter case and has something before it.
bool isWaveName(std::string_view name);

// Mount points of the real file systems among `mounts`: the root first, then the others sorted,
// each once. Kernel and memory file systems (proc, sysfs, tmpfs, cgroup, ...) and whatever is
// mounted under /proc, /sys, /dev or /run (bar /run/media) are left out.
std::vector<std::string> realMountPoints(const std::vector<platform::Mount>& mounts);

// The drive list's places: the root, then each of `folders` (the user's home and music folders),
// then the other mount points, each once, in that order. Relative or empty folders are left out.
std::vector<std::string> drivePlaces(const std::vector<std::string>& mountPoints,
                                     const std::vector<std::string>& folders);

// The directories from the root down to dir itself: "/a/b" gives "/", "/a", "/a/b".
// dir must be absolute; it is taken lexically ("." and ".." are folded, symlinks are not followed).
std::vector<std::string> ancestorsOf(std::string_view dir);

// What one directory holds, as the browser shows it: names only, sorted without regard to
// letter case (ties in byte order). Names starting with "." are hidden.
struct DirectoryListing {
    std::vector<std::string> subdirectories;
    std::vector<std::string> waveFiles;
};

// Event thread only; reads the directory once. Throws ListingError when it cannot be read.
DirectoryListing listDirectory(const std::string& dir);

}  // namespace turnova::ui
