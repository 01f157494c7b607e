// The C library's own calls, looked up behind the simulated board's entry points.
#include "sim.h"

#include <dlfcn.h>

namespace sim
{

// Holds the C library's own functions, which resolve() looks up by name and the rest of the
// simulation calls through.
real_calls real;

namespace
{

template <class F> void bind(F &fn, const char *name)
{
    // RTLD_NEXT searches only the objects after this one; a plain lookup could find the interposed
    // function and recurse. A name that is not found leaves a null pointer.
    fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

void resolve()
{
    bind(real.open, "open");
    bind(real.openat, "openat");
    bind(real.close, "close");
    bind(real.read, "read");
    bind(real.write, "write");
    bind(real.lseek, "lseek");
    bind(real.lseek64, "lseek64");
    bind(real.ioctl, "ioctl");
    bind(real.stat, "stat");
    bind(real.stat64, "stat64");
    bind(real.lstat, "lstat");
    bind(real.lstat64, "lstat64");
    bind(real.fstatat, "fstatat");
    bind(real.fstatat64, "fstatat64");
    bind(real.statx, "statx");
    bind(real.statfs, "statfs");
    bind(real.statfs64, "statfs64");
    bind(real.mount, "mount");
    bind(real.umount, "umount");
    bind(real.umount2, "umount2");
    bind(real.unlink, "unlink");
    bind(real.unlinkat, "unlinkat");
}

} // namespace sim
