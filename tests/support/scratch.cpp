/*
 * Creates a uniquely named directory and removes its whole tree on destruction; an empty path
 * marks a failed creation and leaves nothing to remove.
 */
#include "scratch.h"

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

scratch_dir::scratch_dir(const std::string &prefix)
{
    std::string t = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(t.data())) path = t;
}

scratch_dir::~scratch_dir()
{
    // Only the variable's presence counts: PT_HW_KEEP=0 keeps the directory too.
    if (path.empty() || getenv("PT_HW_KEEP") != nullptr) return;
    std::error_code ec;
    // Tests may leave directories without permissions; give them back before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // permissions() follows links and would change a target outside the tree.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path, ec);
}
