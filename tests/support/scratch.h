// A scratch directory under /tmp for one test, removed with everything in it at the end.
// PT_HW_KEEP=1 in the environment keeps it, to look at a run's files afterwards.
#pragma once

#include <string>

struct scratch_dir {
    std::string path; // empty when it could not be made
    // /tmp/<prefix>.XXXXXX; always /tmp, so paths stay short (some listings cut them).
    explicit scratch_dir(const std::string &prefix = "test");
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};
