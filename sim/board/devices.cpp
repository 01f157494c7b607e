// The simulated devices and the descriptors open on them or on the card: open and close, and
// the data calls on them.
#include "sim.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace sim
{

// Indexed like DEVICES. A true entry makes sim_open fail with ENOENT for that device.
bool missing[DEVICE_COUNT];

int find_device(const char *path)
{
    // Returns an index into DEVICES, or -1 for null or for a path that is not an exact match.
    if (path == nullptr) return -1;
    for (int i = 0; i < DEVICE_COUNT; ++i)
        if (strcmp(DEVICES[i].path, path) == 0) return i;
    return -1;
}

bool is_mnt_path(const char *path)
{
    // The character after the prefix must end the string or be a slash, so /mnt and /mnt/a match
    // but /mnt2 does not.
    return path != nullptr && strncmp(path, "/mnt", 4) == 0 && (path[4] == '\0' || path[4] == '/');
}

// Indexed by the real descriptor number. An entry whose what is K_NONE is free or belongs to a
// descriptor the simulation does not handle.
open_file files[FD_MAX];

bool tracked(int fd)
{
    return fd >= 0 && fd < FD_MAX && files[fd].what != K_NONE;
}

// ---------------------------------------------------------------- open and close

bool needs_mode(int flags)
{
    // O_TMPFILE is made of several bits, one shared with O_DIRECTORY, so the whole mask is
    // compared. A plain directory open must not count as taking a mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The path that a /mnt name stands for: on the card while it is mounted.
void map_mnt(const char *path, char *out, size_t size)
{
    // Skips the four characters of "/mnt": with card_dir "/tmp/c", "/mnt/a" becomes "/tmp/c/a".
    // Unmounted, the path is left as it is.
    if (mounted)
        snprintf(out, size, "%s%s", card_dir, path + 4);
    else
        snprintf(out, size, "%s", path);
}

int open_card_files()
{
    // on_card was fixed at open time, so files opened under /mnt while nothing was mounted are not
    // counted.
    int n = 0;
    for (const open_file &f : files)
        n += f.what == K_FILE && f.on_card;
    return n;
}

namespace
{

// Passes a failed open through with errno untouched. A descriptor too large for the table is
// closed rather than leaked, and errno is set after that close so that it cannot be overwritten.
int remember(int fd, kind what, int accmode, bool on_card, const char *path)
{
    if (fd < 0) return fd;
    if (fd >= FD_MAX) {
        real.close(fd);
        errno = EMFILE;
        return -1;
    }
    files[fd].what = what;
    files[fd].accmode = accmode;
    files[fd].on_card = on_card;
    snprintf(files[fd].path, sizeof files[fd].path, "%s", path);
    return fd;
}

// Returns true when the simulation served the call; *result is then what the caller returns.
bool sim_open(const char *path, int flags, mode_t mode, int *result)
{
    if (!started) start();
    int dev = find_device(path);
    // Null paths also leave here, and the caller hands them to the real call.
    if (dev < 0 && !is_mnt_path(path)) return false;
    call c;
    begin(c, "open", nullptr, -1, path);
    c.body.add("open %s flags=0x%x", path, static_cast<unsigned>(flags));
    if (needs_mode(flags)) c.body.add(" mode=0%o", static_cast<unsigned>(mode));
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    if (dev >= 0) {
        if (missing[dev]) {
            *result = static_cast<int>(c.fail(ENOENT));
            return true;
        }
        // A real descriptor, so that everything not simulated still works on it.
        int fd = real.open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
        fd = remember(fd, DEVICES[dev].what, flags & O_ACCMODE, false, path);
        c.err = errno;
        *result = static_cast<int>(c.done(fd));
        return true;
    }
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    // The trace shows the flags as given; the file itself may grow past 2 GiB on 32-bit hosts.
    int fd = real.open(mapped, flags | O_LARGEFILE, mode);
    fd = remember(fd, K_FILE, flags & O_ACCMODE, mounted, path);
    c.err = errno;
    *result = static_cast<int>(c.done(fd));
    return true;
}

} // namespace

int do_open(const char *path, int flags, mode_t mode)
{
    int result;
    if (sim_open(path, flags, mode, &result)) return result;
    return real.open(path, flags, mode);
}

int do_openat(int dirfd, const char *path, int flags, mode_t mode)
{
    int result;
    // An absolute path makes dirfd irrelevant, so it can be served like a plain open.
    if (path != nullptr && path[0] == '/' && sim_open(path, flags, mode, &result)) return result;
    // A relative path skips sim_open, and with it the start made there.
    if (!started) start();
    return real.openat(dirfd, path, flags, mode);
}

// ---------------------------------------------------------------- data calls

namespace
{

void add_hex(text &t, const void *buf, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    // Only the first 64 bytes are dumped; the len field of the trace still gives the full size.
    size_t shown = n < 64 ? n : 64;
    t.add(" hex=");
    for (size_t i = 0; i < shown; ++i)
        t.add("%02x", p[i]);
}

long long position(int fd)
{
    return real.lseek64(fd, 0, SEEK_CUR);
}

} // namespace

// fd must be tracked, since it indexes files unchecked; the same holds for the read, seek and
// close below.
ssize_t sim_write(int fd, const void *buf, size_t n)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "write", nullptr, -1, f.path);
    if (f.what == K_FILE) {
        long long off = position(fd);
        c.body.add("write %s off=%lld len=%zu", f.path, off, n);
        // A negative drop_after turns this off. With drop_after 100, a write of 20 bytes at offset
        // 90 stores 10, seeks 10 further and reports 20, so the caller sees the position at 110 as
        // after a full write.
        if (c.refused()) return c.refuse();
        // A card that acknowledges data past a point and keeps none of it.
        if (f.on_card && drop_after >= 0 && off + static_cast<long long>(n) > drop_after) {
            size_t kept = off >= drop_after ? 0 : static_cast<size_t>(drop_after - off);
            ssize_t w = kept > 0 ? real.write(fd, buf, kept) : 0;
            if (w < 0) {
                c.err = errno;
                return c.done(-1);
            }
            real.lseek64(fd, static_cast<off64_t>(n - static_cast<size_t>(w)), SEEK_CUR);
            return c.done(static_cast<long>(n));
        }
        ssize_t w = real.write(fd, buf, n);
        c.err = errno;
        return c.done(w);
    }
    c.body.add("write %s len=%zu", f.path, n);
    add_hex(c.body, buf, n);
    if (c.refused()) return c.refuse();
    // The descriptor beneath is /dev/null opened read-write, so the access mode the caller asked
    // for has to be enforced here.
    if (f.accmode == O_RDONLY) return c.fail(EBADF);
    if (f.what == K_PEXIO || f.what == K_RTC) return c.fail(EINVAL);
    if (f.what != K_UART || uart_results_n == 0) return c.done(static_cast<long>(n));
    // Scripted results are used in order and the last one repeats. With {5, -1}, a 10-byte write
    // returns 5 and each later one fails with EIO. A result above n is cut to n.
    long r = uart_results[uart_results_i];
    if (uart_results_i + 1 < uart_results_n) ++uart_results_i;
    if (r < 0) return c.fail(EIO);
    return c.done(static_cast<size_t>(r) < n ? r : static_cast<long>(n));
}

ssize_t sim_read(int fd, void *buf, size_t n)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "read", nullptr, -1, f.path);
    // Devices have no data to read: the buffer stays untouched and the result is 0, as at end of
    // file.
    if (f.what != K_FILE) {
        c.body.add("read %s len=%zu", f.path, n);
        if (c.refused()) return c.refuse();
        return c.done(0);
    }
    c.body.add("read %s off=%lld len=%zu", f.path, position(fd), n);
    if (c.refused()) return c.refuse();
    ssize_t r = real.read(fd, buf, n);
    c.err = errno;
    return c.done(r);
}

long long sim_lseek(int fd, long long off, int whence)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "lseek", nullptr, -1, f.path);
    c.body.add("lseek %s off=%lld whence=%d", f.path, off, whence);
    if (c.refused()) return c.refuse();
    long long r = real.lseek64(fd, off, whence);
    c.err = errno;
    // The trace keeps longs, which the offsets of the card's files fit.
    long shown = c.done(static_cast<long>(r));
    // The untruncated offset is returned unless a fault dictates the result, because long may be
    // 32 bits wide.
    return c.fault != nullptr && c.fault->with_result ? shown : r;
}

int sim_close(int fd)
{
    open_file &f = files[fd];
    call c;
    begin(c, "close", nullptr, -1, f.path);
    c.body.add("close %s", f.path);
    // Cleared before the real close: once the number is released, another thread's open may get
    // it, and clearing later could wipe that new entry. The path stays readable for the trace.
    f.what = K_NONE;
    int r = real.close(fd);
    c.err = errno;
    // Checked after the real close, so even a close that reports a failure has released the
    // descriptor.
    if (c.refused()) return static_cast<int>(c.refuse());
    return static_cast<int>(c.done(r));
}

} // namespace sim
