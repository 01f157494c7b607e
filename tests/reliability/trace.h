// Runs a program under ptrace and lets a test act at one of its system calls: hold it at a
// call until a peer has done something, or change the file system between two calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run.h"

struct syscall_stop {
    bool entry;     // at entry (args valid) or at exit (result valid)
    long nr;        // the call's number, also at exit
    int64_t result; // at exit
};

// Called at every entry and exit until it returns true; the program then runs on untraced.
using syscall_hook = std::function<bool(const syscall_stop &)>;

// Whether this process can trace its children (not under user-mode emulation, where the
// emulator answers ptrace itself).
bool tracing_available();

// argv[0] is passed as given. The hook must not wait for output that the program writes
// while it is traced (a full pipe would stop both). LeakSanitizer is turned off in the
// program: it cannot run under a tracer.
run_result run_traced(const std::string &path, const std::vector<std::string> &argv,
                      const syscall_hook &hook, int timeout_s = 20);
