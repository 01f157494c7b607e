// Mount, umount and unlink of the card and its names.
#include "sim.h"

#include <fcntl.h>
#include <sys/mount.h>

#include "names.h"

namespace sim
{

// Carries out mount, umount and unlink for the simulated card. Each call is described in a call
// object first, then checked for a refusal, and only then tested and performed. The mounted flag
// is the state that mount sets and umount clears.
bool is_card_node(const char *path)
{
    int dev = find_device(path);
    return dev >= 0 && DEVICES[dev].what == K_CARD_NODE;
}

int sim_mount(const char *source, const char *target, const char *type, unsigned long flags,
              const void *data)
{
    call c;
    begin(c, "mount", nullptr, -1, source, target);
    c.body.add("mount %s %s type=%s flags=0x%lx data=%s", source ? source : "null",
               target ? target : "null", type ? type : "null", flags, data ? "set" : "null");
    if (c.refused()) return static_cast<int>(c.refuse());
    if (target == nullptr || strcmp(target, "/mnt") != 0) return static_cast<int>(c.fail(EINVAL));
    int dev = find_device(source);
    // is_card_node must be tested first: it proves dev is not negative before dev indexes missing.
    if (!is_card_node(source) || missing[dev]) return static_cast<int>(c.fail(ENOENT));
    if (mounted) return static_cast<int>(c.fail(EBUSY));
    if (type == nullptr || strcmp(type, "vfat") != 0) return static_cast<int>(c.fail(EINVAL));
    struct stat st;
    // The card's content is a host directory; if it is unset or not a directory, the slot counts
    // as empty.
    if (card_dir[0] == '\0' || real.stat(card_dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return static_cast<int>(c.fail(ENOMEDIUM));
    mounted = true;
    return static_cast<int>(c.done(0));
}

int sim_umount(const char *target, int flags, bool with_flags)
{
    call c;
    begin(c, "umount", nullptr, -1, target);
    c.body.add("umount %s", target);
    if (with_flags) c.body.add(" flags=0x%x", static_cast<unsigned>(flags));
    if (c.refused()) return static_cast<int>(c.refuse());
    if (!mounted) return static_cast<int>(c.fail(EINVAL));
    // Files still open on the card keep it mounted, as on a real system.
    if (open_card_files() > 0) return static_cast<int>(c.fail(EBUSY));
    mounted = false;
    return static_cast<int>(c.done(0));
}

int sim_unlink(const char *path, int dirfd, int flags, bool at)
{
    call c;
    begin(c, "unlink", nullptr, -1, path);
    c.body.add("unlink %s", path);
    if (c.refused()) return static_cast<int>(c.refuse());
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    int r = at ? real.unlinkat(dirfd, mapped, flags) : real.unlink(mapped);
    // Saved straight after the call, before later work can change errno.
    c.err = errno;
    return static_cast<int>(c.done(r));
}

} // namespace sim
