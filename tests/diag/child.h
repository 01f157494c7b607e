// Small process helpers for the diagnostics tests.
#pragma once

#include "capture.h"
#include "scratch.h"

#include <functional>
#include <string>
#include <sys/types.h>

struct child_out {
    int status = -1; // exit status, -1 when killed or timed out
    bool timed_out = false;
    std::string out; // everything written to its standard output
};

// Runs `fn` in a forked child with standard output captured, optionally as another user
// (uid and gid `uid`, no groups); fn's result becomes the exit status (low 8 bits).
child_out run_child(const std::function<int()> &fn, uid_t uid = 0, int timeout_s = 30);

// Writes `text` into a new file (parent directories are created).
void put_file(const std::string &path, const std::string &text);
void make_dirs(const std::string &path);
