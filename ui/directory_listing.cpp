/*
 * Works out what the file browser shows: the places to start from, the chain of folders down to
 * the current one, and a folder's subfolders and wave files. realMountPoints filters a mount table
 * into a list that suits drivePlaces, which merges it with the user's folders. These and
 * ancestorsOf work on text alone; only listDirectory reads the disk, and it returns a complete
 * listing or throws ListingError. Nothing is kept between calls.
 */
#include "ui/directory_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/common/system_reason.h"

namespace turnova::ui {

namespace fs = std::filesystem;

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string path(dir);
    // An empty dir gets no slash, which would turn a relative name into an absolute path.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

namespace {

// The cast matters because tolower is undefined for negative char values, which bytes of accented
// letters can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Names equal but for case fall back to byte order, so "B" comes before "b" and only identical
// names tie. The sorted order thus never depends on the order the disk gives.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    const bool less = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) < lower(y); });
    const bool greater = std::lexicographical_compare(
        b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) { return lower(x) < lower(y); });
    return less || (!greater && a < b);
}

bool isVirtualType(std::string_view type) {
    // Keep the size equal to the number of names: spare entries would be empty and match a mount
    // with an empty type.
    static constexpr std::array<std::string_view, 24> kVirtual = {
        "proc",     "sysfs",    "devtmpfs",  "devpts",      "tmpfs",      "ramfs",
        "cgroup",   "cgroup2",  "securityfs", "pstore",     "efivarfs",   "bpf",
        "debugfs",  "tracefs",  "configfs",  "fusectl",     "hugetlbfs",  "mqueue",
        "autofs",   "binfmt_misc", "rpc_pipefs", "nsfs",    "squashfs",   "selinuxfs"};
    return std::find(kVirtual.begin(), kVirtual.end(), type) != kVirtual.end();
}

// The slash test keeps "/runner" from counting as under "/run". top must not end in a slash
// itself.
bool isUnder(std::string_view path, std::string_view top) {
    return path == top || (path.size() > top.size() && path.substr(0, top.size()) == top &&
                           path[top.size()] == '/');
}

bool isSystemPlace(std::string_view mountPoint) {
    // Must come first, since these paths are also under "/run".
    if (isUnder(mountPoint, "/run/media")) return false;
    for (std::string_view top : {"/proc", "/sys", "/dev", "/run"})
        if (isUnder(mountPoint, top)) return true;
    return false;
}

}  // namespace

bool isWaveName(std::string_view name) {
    constexpr std::string_view kSuffix = ".wav";
    if (name.size() <= kSuffix.size()) return false;
    const auto tail = name.substr(name.size() - kSuffix.size());
    // Only the name's side is lowered, so kSuffix must stay in lower case.
    return std::equal(tail.begin(), tail.end(), kSuffix.begin(),
                      [](char a, char b) { return lower(a) == b; });
}

std::vector<std::string> realMountPoints(const std::vector<platform::Mount>& mounts) {
    std::vector<std::string> others;
    for (const platform::Mount& mount : mounts) {
        const std::string& mountPoint = mount.target;
        // The root is skipped here and put in front at the end, so it is listed once even when the
        // table is empty.
        if (mountPoint == "/" || mountPoint.empty() || mountPoint.front() != '/') continue;
        if (isVirtualType(mount.type) || isSystemPlace(mountPoint)) continue;
        others.push_back(mountPoint);
    }
    // unique drops only neighbouring duplicates, hence the sort before it.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    others.insert(others.begin(), "/");
    return others;
}

std::vector<std::string> drivePlaces(const std::vector<std::string>& mountPoints,
                                     const std::vector<std::string>& folders) {
    std::vector<std::string> places{"/"};
    // Trims "/mnt/usb/" to "/mnt/usb" so both spellings count as one place, but keeps "/" whole.
    const auto add = [&places](std::string place) {
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        if (place.empty() || place.front() != '/') return;
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
    };
    // Folders go first, so one that is also a mount point keeps its earlier position.
    for (const std::string& folder : folders) add(fs::path(folder).lexically_normal().string());
    for (const std::string& point : mountPoints) add(point);
    return places;
}

std::vector<std::string> ancestorsOf(std::string_view dir) {
    std::vector<std::string> chain{"/"};
    for (const auto& part : fs::path(dir).lexically_normal().relative_path()) {
        const std::string name = part.string();
        // A trailing slash yields an empty last part: "/a/b/" gives "a", "b" and "".
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (chain.size() > 1) chain.pop_back();
            continue;
        }
        chain.push_back(joinPath(chain.back(), name));
    }
    return chain;
}

namespace {

[[noreturn]] void refuseFolder(const std::string& dir, const std::error_code& error) {
    throw ListingError("Impossibile leggere la cartella \"" + dir +
                       "\": " + platform::systemReason(error.value(), platform::Doing::ListingFolder) + ".");
}

}  // namespace

DirectoryListing listDirectory(const std::string& dir) {
    DirectoryListing listing;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) refuseFolder(dir, error);
    // A failed increment moves the iterator to the end, so the loop stops and the check after it
    // throws instead of returning a partial list.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // Kept apart from error so that one entry of unreadable type does not fail the whole
        // listing; it is then judged by its name. Links to folders count as folders, and a folder
        // named "x.wav" is listed as a folder.
        std::error_code typeError;
        if (it->is_directory(typeError))
            listing.subdirectories.push_back(name);
        else if (isWaveName(name))
            listing.waveFiles.push_back(name);
    }
    if (error) refuseFolder(dir, error);
    std::sort(listing.subdirectories.begin(), listing.subdirectories.end(), lessIgnoringCase);
    std::sort(listing.waveFiles.begin(), listing.waveFiles.end(), lessIgnoringCase);
    return listing;
}

}  // namespace turnova::ui
