// Calls on names: stat and statfs of the simulated nodes and of /mnt, mount, umount, unlink.
#pragma once

#include <string.h>
#include <sys/sysmacros.h>

#include "sim.h"

namespace sim
{

// Answers stat and statfs for simulated names, as templates so that the plain and 64-bit
// structures share one body. Device nodes get a made-up record from fill_node, while paths under
// /mnt are mapped and handed to the caller's pass function. A true return means the call was
// served and *result is set; false means the caller must make the real call itself.
template <class ST> void fill_node(ST *st, int dev)
{
    memset(st, 0, sizeof *st);
    const device &d = DEVICES[dev];
    st->st_mode = (d.what == K_CARD_NODE ? S_IFBLK : S_IFCHR) | 0660;
    st->st_rdev = makedev(d.major, d.minor);
    st->st_nlink = 1;
    st->st_blksize = 4096;
}

// Serves a stat-like call on a simulated name; `pass` does it on the real (or mapped) path.
template <class ST, class PASS> bool sim_stat(const char *path, ST *st, PASS pass, int *result)
{
    if (!started) start();
    int dev = find_device(path);
    // Not a simulated name: *result stays untouched and no call is recorded.
    if (dev < 0 && !is_mnt_path(path)) return false;
    call c;
    begin(c, "stat", nullptr, -1, path);
    c.body.add("stat %s", path);
    // Tested before the missing check, so a refusal wins over ENOENT.
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    if (dev >= 0) {
        if (missing[dev]) {
            *result = static_cast<int>(c.fail(ENOENT));
            return true;
        }
        fill_node(st, dev);
        *result = static_cast<int>(c.done(0));
        return true;
    }
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    int r = pass(mapped, st);
    // Taken before done() runs, since further library calls could overwrite errno.
    c.err = errno;
    *result = static_cast<int>(c.done(r));
    return true;
}

template <class SF> void fill_statfs(SF *sf)
{
    memset(sf, 0, sizeof *sf);
    sf->f_type = 0x4d44; // MSDOS_SUPER_MAGIC
    // Field types differ between statfs and statfs64, so each cast takes its type from the field.
    sf->f_bsize = static_cast<decltype(sf->f_bsize)>(fs_bsize);
    sf->f_frsize = static_cast<decltype(sf->f_frsize)>(fs_bsize);
    sf->f_blocks = static_cast<decltype(sf->f_blocks)>(fs_blocks);
    // Free and available blocks are given the same figure.
    sf->f_bfree = static_cast<decltype(sf->f_bfree)>(fs_bavail);
    sf->f_bavail = static_cast<decltype(sf->f_bavail)>(fs_bavail);
    sf->f_namelen = 260;
}

template <class SF, class PASS> bool sim_statfs(const char *path, SF *sf, PASS pass, int *result)
{
    if (!started) start();
    if (!is_mnt_path(path)) return false;
    call c;
    begin(c, "statfs", nullptr, -1, path);
    c.body.add("statfs %s", path);
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    int r;
    if (mounted) {
        fill_statfs(sf);
        r = 0;
    } else {
        // With no card mounted, the path goes on unmapped and the host's own /mnt answers.
        r = pass(path, sf);
        c.err = errno;
    }
    // The figures are added only on success, since a failed call may leave sf unfilled, and before
    // done() completes the call.
    if (r == 0)
        c.body.add(" bsize=%llu blocks=%llu bavail=%llu",
                   static_cast<unsigned long long>(sf->f_bsize),
                   static_cast<unsigned long long>(sf->f_blocks),
                   static_cast<unsigned long long>(sf->f_bavail));
    *result = static_cast<int>(c.done(r));
    return true;
}

bool is_card_node(const char *path);
int sim_mount(const char *source, const char *target, const char *type, unsigned long flags,
              const void *data);
int sim_umount(const char *target, int flags, bool with_flags);
int sim_unlink(const char *path, int dirfd, int flags, bool at);

} // namespace sim
