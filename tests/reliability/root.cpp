/*
 * Gives the test process a root directory of its own, assembled on a tmpfs from bind mounts of the
 * host's system directories and the build trees. enter_private_root must succeed first, since it
 * creates the mount points that fresh_program_dirs covers with empty tmpfs mounts and
 * drop_program_dirs uncovers. Errors come back as text, with an empty string for success.
 */
#include "root.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ns.h"

namespace
{

// The first directory of an absolute path: "work" for /work/x/y.
std::string top_of(const std::string &path)
{
    std::string rest = path.substr(1);
    return rest.substr(0, rest.find('/'));
}

// A name that is missing on the host, or is neither a link nor a directory, is skipped and counts
// as success.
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
        // The link text is copied unchanged, so a relative target such as usr/bin resolves inside
        // the new root.
        return symlink(target, inside.c_str()) == 0 ? "" : "symlink " + inside;
    }
    if (!S_ISDIR(st.st_mode)) return "";
    if (mkdir(inside.c_str(), 0755) != 0) return "mkdir " + inside;
    if (mount(host.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return "bind " + host + ": " + strerror(errno);
    return "";
}

std::string build_root()
{
    std::string err = enter_private_mounts();
    if (!err.empty()) return err;
    // The new root lives on a tmpfs over /tmp of this namespace only.
    err = mount_tmpfs("/tmp");
    if (!err.empty()) return err;
    const std::string root = "/tmp/root";
    if (mkdir(root.c_str(), 0755) != 0) return "mkdir root";
    std::vector<std::string> names = {"usr",    "bin", "sbin", "lib",  "lib32", "lib64",
                                      "libx32", "etc", "dev",  "proc", "sys"};
    // A build tree under /usr yields "usr", which is already listed; binding it twice would fail
    // at mkdir.
    for (const std::string &extra : {top_of(STAGE_BIN), top_of(RELIAB_BUILD_DIR)}) {
        bool known = false;
        for (const std::string &n : names)
            known = known || n == extra;
        if (!known) names.push_back(extra);
    }
    for (const std::string &name : names) {
        err = bind_into(root, name);
        if (!err.empty()) return err;
    }
    for (const char *d : {"/tmp", "/camcore", "/home", "/mnt"})
        if (mkdir((root + d).c_str(), 01777) != 0) return std::string("mkdir ") + d;
    // chroot leaves the working directory outside the new root, hence the chdir.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) return "chroot";
    return "";
}

} // namespace

std::string enter_private_root()
{
    // Built once per process; later calls return the first result, even a failure.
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
    // MNT_DETACH unhooks the mount even while files on it are still open.
    umount2("/home", MNT_DETACH);
    umount2("/camcore", MNT_DETACH);
}
