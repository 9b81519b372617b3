/*
 * Reads the mount table into plain structs through libmount, and wraps libmount's monitor so that
 * its descriptor can be waited on for changes.
 */
#include "platform/common/mount_table.h"

#include <libmount/libmount.h>

namespace turnova::platform {

std::vector<Mount> currentMounts() {
    std::vector<Mount> mounts;
    libmnt_table* table = mnt_new_table();
    libmnt_iter* next = mnt_new_iter(MNT_ITER_FORWARD);
    // The kernel's own table: its mount points are this process's, below its root.
    if (table && next && mnt_table_parse_file(table, "/proc/self/mountinfo") == 0) {
        libmnt_fs* fs = nullptr;
        while (mnt_table_next_fs(table, next, &fs) == 0) {
            const char* target = mnt_fs_get_target(fs);
            const char* type = mnt_fs_get_fstype(fs);
            if (target) mounts.push_back({target, type ? type : ""});
        }
    }
    // Reached on failure too, since both calls accept null. The target and type strings belong to
    // the table, so they are copied into mounts before it goes.
    mnt_free_iter(next);
    mnt_unref_table(table);
    return mounts;
}

std::unique_ptr<MountWatch> MountWatch::open() {
    libmnt_monitor* monitor = mnt_new_monitor();
    if (!monitor) return nullptr;
    std::unique_ptr<MountWatch> watch(new MountWatch(monitor));
    // The watch already owns the monitor, so returning null here still releases it through the
    // destructor.
    if (mnt_monitor_enable_kernel(monitor, 1) != 0 || mnt_monitor_get_fd(monitor) < 0) return nullptr;
    return watch;
}

MountWatch::~MountWatch() { mnt_unref_monitor(monitor_); }

int MountWatch::fd() const { return mnt_monitor_get_fd(monitor_); }

void MountWatch::taken() { mnt_monitor_event_cleanup(monitor_); }

}  // namespace turnova::platform
