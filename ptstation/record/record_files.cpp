// Record files claimed before the board is touched; every write and close looked at.
#include "record_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string folder_of(const char *path)
{
    std::string p = path;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

static std::string base_of(const char *path)
{
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A new file of our own beside `path`: O_EXCL, so no existing name or link is ever opened.
static std::string make_beside(const char *path, std::string *name, unique_fd *fd)
{
    std::string pattern = folder_of(path) + "/." + base_of(path) + ".XXXXXX";
    int f = mkostemp(pattern.data(), O_CLOEXEC);
    if (f < 0) return "cannot write in the folder of " + std::string(path) + ": " + strerror(errno);
    fd->reset(f);
    *name = pattern;
    return "";
}

static std::string open_error(const char *path, int err)
{
    std::string p = path;
    switch (err) {
    case ELOOP: return p + " is a symbolic link";
    case EISDIR: return p + " is a folder";
    case ENOENT: return "no folder for " + p;
    default: return "cannot open " + p + ": " + strerror(err);
    }
}

std::string hold_record(const char *path, unique_fd *fd)
{
    if (*path == '\0' || base_of(path).empty())
        return "no file name in \"" + std::string(path) + "\"";
    // Non-blocking, so that opening a FIFO or a terminal left at the path cannot hang.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int f = open(path, flags | O_CREAT, 0666);
    if (f < 0) return open_error(path, errno);
    unique_fd held(f);
    struct stat st;
    if (fstat(f, &st) != 0) return "cannot look at " + std::string(path) + ": " + strerror(errno);
    if (!S_ISREG(st.st_mode)) return std::string(path) + " is not a regular file";
    if (st.st_nlink != 1) return std::string(path) + " has other names (hard links)";
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::string(path) + " is held by another station";
        return "cannot lock " + std::string(path) + ": " + strerror(errno);
    }
    // The replacement is made in the same folder: find out now, not after the board's tests.
    std::string probe;
    unique_fd probe_fd;
    std::string why = make_beside(path, &probe, &probe_fd);
    if (!why.empty()) return why;
    unlink(probe.c_str());
    *fd = std::move(held);
    return "";
}

bool names_held_file(const char *path, const unique_fd &fd)
{
    struct stat a, b;
    if (!fd || lstat(path, &a) != 0 || fstat(fd.get(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string write_all(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? strerror(errno) : "nothing written";
        off += static_cast<size_t>(n);
    }
    return "";
}

std::string rewrite_held(const unique_fd &fd, const std::string &bytes)
{
    if (ftruncate(fd.get(), 0) != 0 || lseek(fd.get(), 0, SEEK_SET) != 0) return strerror(errno);
    return write_all(fd.get(), bytes);
}

std::string replace_record(const char *path, const unique_fd &held, const std::string &bytes)
{
    std::string tmp;
    unique_fd fd;
    std::string why = make_beside(path, &tmp, &fd);
    if (!why.empty()) return why;
    struct stat st;
    mode_t mode = held && fstat(held.get(), &st) == 0 ? st.st_mode & 07777 : 0644;
    why = write_all(fd.get(), bytes);
    if (why.empty() && fchmod(fd.get(), mode) != 0) why = strerror(errno);
    // A full or failing file system may report the lost data only here.
    if (why.empty() && (fsync(fd.get()) != 0 || close(fd.release()) != 0)) why = strerror(errno);
    if (why.empty() && rename(tmp.c_str(), path) != 0) why = strerror(errno);
    if (!why.empty()) {
        unlink(tmp.c_str());
        return "cannot write " + std::string(path) + ": " + why;
    }
    return "";
}
