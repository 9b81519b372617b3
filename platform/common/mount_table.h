#pragma once

#include <memory>
#include <string>
#include <vector>

struct libmnt_monitor;

namespace turnova::platform {

// One mount as this process sees it: paths below its own root, in its own mount namespace.
struct Mount {
    std::string target;  // the mount point, unescaped
    std::string type;    // the file system's type, e.g. "ext4"
};

// The mounts this process sees, in the kernel's order, read through libmount from
// /proc/self/mountinfo; empty when it cannot be read (no /proc in a chroot). Any thread.
std::vector<Mount> currentMounts();

// The kernel's word that the mount table changed, through libmount's monitor. The thread that
// opened it only.
class MountWatch {
public:
    // Null when the table cannot be watched (no /proc).
    static std::unique_ptr<MountWatch> open();
    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // Readable after a mount or an unmount, until taken().
    int fd() const;
    // Takes the changes seen so far, so that fd() waits for the next one.
    void taken();

private:
    explicit MountWatch(libmnt_monitor* monitor) : monitor_(monitor) {}
    libmnt_monitor* monitor_;
};

}  // namespace turnova::platform
