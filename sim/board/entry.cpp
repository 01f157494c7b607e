// The interposed entry points: a call on a simulated device or name goes to the simulation,
// every other call on to the C library. Only these are exported.
#include "sim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>

#include "names.h"

using namespace sim;

namespace
{

// Chooses, for each intercepted C library call, between the simulation and the library. Calls on a
// descriptor ask tracked(fd) and then go to a sim_ function or through the real table. Calls on a
// name go to sim_stat, sim_statfs or a path test, which run start() when it has not run yet, and
// fall through to real when the name is not simulated. The open family hands everything to do_open
// or do_openat. The 64-bit and fortified variants share the same handlers, so a change in one form
// usually belongs in its siblings too.
mode_t va_mode(int flags, va_list ap)
{
    // The variadic argument is read only when the flags call for a mode; callers may omit it
    // otherwise, and reading an absent argument is undefined.
    return needs_mode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_open(path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    // This form has no mode parameter, so 0 stands in for it.
    return do_open(path, flags, 0);
}
int __open64_2(const char *path, int flags)
{
    return do_open(path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_openat(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return do_openat(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    return do_openat(dirfd, path, flags, 0);
}

int creat(const char *path, mode_t mode)
{
    // POSIX defines creat as open with exactly these three flags.
    return do_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char *path, mode_t mode)
{
    return do_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int close(int fd)
{
    if (!tracked(fd)) {
        // A call can arrive before the table is filled, so a null pointer triggers the lookup
        // here. The descriptor calls use resolve() alone and leave start() out.
        if (real.close == nullptr) resolve();
        return real.close(fd);
    }
    return sim_close(fd);
}

// Signal handlers write through here: the untracked path touches nothing but a table.
ssize_t write(int fd, const void *buf, size_t n)
{
    if (!tracked(fd)) {
        if (real.write == nullptr) resolve();
        return real.write(fd, buf, n);
    }
    return sim_write(fd, buf, n);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (!tracked(fd)) {
        if (real.read == nullptr) resolve();
        return real.read(fd, buf, n);
    }
    return sim_read(fd, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen)
{
    // buflen is the buffer size the compiler worked out. A longer request ends the process before
    // a byte is stored, as the C library's own check does.
    if (n > buflen) abort();
    return read(fd, buf, n);
}

off_t lseek(int fd, off_t off, int whence)
{
    if (!tracked(fd)) {
        if (real.lseek == nullptr) resolve();
        return real.lseek(fd, off, whence);
    }
    // One sim_lseek serves both offset widths; the cast brings its result to this form's off_t.
    return static_cast<off_t>(sim_lseek(fd, off, whence));
}

off64_t lseek64(int fd, off64_t off, int whence)
{
    if (!tracked(fd)) {
        if (real.lseek64 == nullptr) resolve();
        return real.lseek64(fd, off, whence);
    }
    return sim_lseek(fd, off, whence);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // The third argument may be an integer or a pointer. Both fit an unsigned long on Linux, so it
    // is carried as a number and the device handlers cast it back.
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (!tracked(fd)) {
        if (real.ioctl == nullptr) resolve();
        return real.ioctl(fd, request, arg);
    }
    return static_cast<int>(sim_ioctl(fd, request, arg));
}

int stat(const char *path, struct stat *st)
{
    // Left unset because it is read only after sim_stat returns true, and sim_stat stores a result
    // on each such path.
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat *s) { return real.stat(p, s); }, &r))
        return r;
    // Reached for names outside the simulation. sim_stat has already called start() by now, which
    // is why no check precedes this call.
    return real.stat(path, st);
}

int stat64(const char *path, struct stat64 *st)
{
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat64 *s) { return real.stat64(p, s); }, &r))
        return r;
    return real.stat64(path, st);
}

int lstat(const char *path, struct stat *st)
{
    int r;
    // The pass function calls lstat, so a symbolic link under /mnt is described itself rather than
    // followed. Device nodes come out the same as with stat.
    if (sim_stat(
            path, st, [](const char *p, struct stat *s) { return real.lstat(p, s); }, &r))
        return r;
    return real.lstat(path, st);
}

int lstat64(const char *path, struct stat64 *st)
{
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat64 *s) { return real.lstat64(p, s); }, &r))
        return r;
    return real.lstat64(path, st);
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    int r;
    // Receives the mapped path, which replaces the caller's name, so the caller's dirfd no longer
    // applies; the flags still do.
    auto pass = [flags](const char *p, struct stat *s) {
        return real.fstatat(AT_FDCWD, p, s, flags);
    };
    // Only absolute names can be simulated here. A relative or empty name goes on with its dirfd,
    // which keeps AT_EMPTY_PATH calls working.
    if (path[0] == '/' && sim_stat(path, st, pass, &r)) return r;
    // For a relative name the test above stops before sim_stat, so start() may not have run yet.
    if (!started) start();
    return real.fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    int r;
    auto pass = [flags](const char *p, struct stat64 *s) {
        return real.fstatat64(AT_FDCWD, p, s, flags);
    };
    if (path[0] == '/' && sim_stat(path, st, pass, &r)) return r;
    if (!started) start();
    return real.fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    if (!started) start();
    if (path[0] != '/' || (find_device(path) < 0 && !is_mnt_path(path)))
        return real.statx(dirfd, path, flags, mask, stx);
    // Served through the stat64 rules, then moved over field by field.
    struct stat64 st;
    int r;
    // For a /mnt path this fills stx directly and leaves st alone; only device nodes go through
    // st.
    auto pass = [&](const char *p, struct stat64 *) {
        return real.statx(AT_FDCWD, p, flags, mask, stx);
    };
    int dev = find_device(path);
    // The return value can be ignored: the test at the top let through only names that sim_stat
    // serves, so r is set.
    sim_stat(path, &st, pass, &r);
    // A /mnt result is already in stx, and clearing it here would lose it. On failure stx is left
    // alone as well.
    if (r == 0 && dev >= 0) {
        memset(stx, 0, sizeof *stx);
        // Announces the basic fields as valid; those not set below, such as size and times, read
        // as zero.
        stx->stx_mask = STATX_BASIC_STATS;
        stx->stx_mode = static_cast<uint16_t>(st.st_mode);
        stx->stx_nlink = 1;
        stx->stx_blksize = 4096;
        // statx carries the device number in two halves, so st_rdev is split again.
        stx->stx_rdev_major = major(st.st_rdev);
        stx->stx_rdev_minor = minor(st.st_rdev);
    }
    return r;
}

int statfs(const char *path, struct statfs *sf)
{
    int r;
    if (sim_statfs(
            path, sf, [](const char *p, struct statfs *s) { return real.statfs(p, s); }, &r))
        return r;
    return real.statfs(path, sf);
}

int statfs64(const char *path, struct statfs64 *sf)
{
    int r;
    if (sim_statfs(
            path, sf, [](const char *p, struct statfs64 *s) { return real.statfs64(p, s); }, &r))
        return r;
    return real.statfs64(path, sf);
}

int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data)
{
    if (!started) start();
    // Either end is enough to claim the call, so a wrong pairing fails in the simulation instead
    // of reaching the host. The card on /media gives EINVAL, another source on /mnt gives ENOENT.
    // The target must match exactly: "/mnt/" alone does not count.
    bool ours = is_card_node(source) || (target != nullptr && strcmp(target, "/mnt") == 0);
    if (!ours) return real.mount(source, target, type, flags, data);
    return sim_mount(source, target, type, flags, data);
}

int umount(const char *target)
{
    if (!started) start();
    if (target == nullptr || strcmp(target, "/mnt") != 0) return real.umount(target);
    // The last argument says whether the caller gave flags; false keeps them out of the call's
    // text.
    return sim_umount(target, 0, false);
}

int umount2(const char *target, int flags)
{
    if (!started) start();
    if (target == nullptr || strcmp(target, "/mnt") != 0) return real.umount2(target, flags);
    return sim_umount(target, flags, true);
}

int unlink(const char *path)
{
    if (!started) start();
    if (!is_mnt_path(path)) return real.unlink(path);
    return sim_unlink(path, AT_FDCWD, 0, false);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    if (!started) start();
    if (!is_mnt_path(path)) return real.unlinkat(dirfd, path, flags);
    // The mapped path is used in place of the name, so dirfd is dropped. The flags are kept
    // because AT_REMOVEDIR turns the call into a directory removal.
    return sim_unlink(path, AT_FDCWD, flags, true);
}

} // extern "C"
#pragma GCC visibility pop
