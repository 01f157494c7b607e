/*
 * Moves the calling process into namespaces of its own and reports a failure as the step's name
 * with the errno text, an empty string meaning success. Both enter functions share one unshare
 * helper. mount_tmpfs() acts on the current mount namespace, so enter_private_mounts() has to come
 * first.
 */
#include "ns.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

static std::string errtext(const char *what)
{
    return std::string(what) + ": " + strerror(errno);
}

static bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

static std::string unshare_with_fallback(int flags)
{
    // Read before unshare: inside a new, still unmapped user namespace these calls would no longer
    // give the real ids. For uid 1000 the map line is "0 1000 1", which makes the caller root
    // inside.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(flags) == 0) return "";
    if (errno != EPERM) return errtext("unshare");
    if (unshare(CLONE_NEWUSER | flags) != 0) return errtext("unshare(user)");
    // Without privilege, the kernel takes a gid_map only after setgroups has been denied.
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return errtext("id map");
    return "";
}

std::string enter_private_network()
{
    std::string err = unshare_with_fallback(CLONE_NEWNET);
    if (!err.empty()) return err;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return errtext("socket");
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) err = errtext("SIOCGIFFLAGS");
    // A new namespace starts with lo down; adding the bit to the flags just read keeps the others.
    ifr.ifr_flags |= IFF_UP;
    if (err.empty() && ioctl(s, SIOCSIFFLAGS, &ifr) != 0) err = errtext("SIOCSIFFLAGS");
    close(s);
    return err;
}

std::string enter_private_mounts()
{
    std::string err = unshare_with_fallback(CLONE_NEWNS);
    if (!err.empty()) return err;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errtext("mount private");
    return "";
}

std::string mount_tmpfs(const std::string &dir)
{
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m") != 0) return errtext(dir.c_str());
    return "";
}
