/*
 * Builds a root directory on a tmpfs, fills it with bind mounts and links to what the host has,
 * and moves the calling process into it. Each step returns an empty string or a text naming what
 * failed, and build_root stops at the first failure, leaving earlier mounts in place. The last two
 * functions use absolute paths, so they mean the private /camcore and /home only after
 * enter_private_root has succeeded.
 */
#include "root.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ns.h"

namespace
{

// A name the host lacks counts as success, so one list serves different layouts. Links are copied
// as text: where /bin points to usr/bin, the new root gets the same link, which resolves inside it
// after the chroot.
std::string bind_into(const std::string &root, const std::string &name)
{
    std::string host = "/" + name, inside = root + "/" + name;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
        if (n < 0) return "readlink " + host;
        target[n] = '\0';
        return symlink(target, inside.c_str()) == 0 ? "" : "symlink " + inside;
    }
    if (!S_ISDIR(st.st_mode)) return "";
    if (mkdir(inside.c_str(), 0755) != 0) return "mkdir " + inside;
    if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return "bind " + host + ": " + strerror(errno);
    return "";
}

std::string make_dir(const std::string &dir, mode_t mode)
{
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return "mkdir " + dir;
    // mkdir's mode is cut by the umask (01777 under 022 would give 01755), and a directory that
    // already exists keeps its old mode; chmod settles both.
    return chmod(dir.c_str(), mode) == 0 ? "" : "chmod " + dir;
}

std::string build_root()
{
    std::string err = enter_private_mounts();
    if (!err.empty()) return err;
    // The root is a tmpfs inside the build tree, which is bound in at its own path: wherever
    // the build lives (CI may build under /tmp), neither hides the other.
    const std::string build = CAM_BUILD_DIR;
    const std::string root = build + "/test-root";
    err = make_dir(root, 0755);
    if (err.empty()) err = mount_tmpfs(root);
    if (!err.empty()) return err;
    for (const char *name :
         {"usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "etc", "dev", "proc", "sys"}) {
        err = bind_into(root, name);
        if (!err.empty()) return err;
    }
    // Makes the parents one by one: for /a/b/c the prefixes are "/", "/a" and "/a/b", and the full
    // path follows after the loop.
    for (size_t at = 1; at != std::string::npos; at = build.find('/', at + 1)) {
        err = make_dir(root + build.substr(0, at), 0755);
        if (!err.empty()) return err;
    }
    err = make_dir(root + build, 0755);
    if (!err.empty()) return err;
    // Not recursive: the root's own tmpfs stays out of itself.
    if (mount(build.c_str(), (root + build).c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind " + build + ": " + strerror(errno);
    for (const char *d : {"/tmp", "/camcore", "/home", "/mnt"}) {
        err = make_dir(root + d, 01777);
        if (!err.empty()) return err;
    }
    // chroot leaves the working directory where it was, outside the new root, so chdir must
    // follow.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) return "chroot";
    return "";
}

} // namespace

std::string enter_private_root()
{
    static const std::string error = build_root();
    return error;
}

std::string fresh_program_dirs()
{
    for (const char *d : {"/camcore", "/home"}) {
        std::string err = mount_tmpfs(d);
        if (!err.empty()) return err;
    }
    return "";
}

void drop_program_dirs()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    umount2("/home", MNT_DETACH);
    umount2("/camcore", MNT_DETACH);
}
