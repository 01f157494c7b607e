// Real processes and threads in a private PID namespace with its own /proc, so that a
// listing of /proc is complete and exact.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A process to start: its name, its further threads and the processes it starts in turn.
struct proc_tree {
    std::string name;                 // the process name (at most 15 characters)
    std::vector<std::string> threads; // further threads, each named
    std::vector<proc_tree> children;  // processes this one starts
};

struct seen_thread {
    uint32_t tid;
    std::string name;
};

struct seen_proc {
    uint32_t pid;
    uint32_t ppid;
    std::string name;
    std::vector<seen_thread> threads; // in creation order
};

struct pidns_result {
    std::string error;            // empty on success
    std::vector<seen_proc> procs; // ordered by pid; the first is init (pid 1, "nsinit")
    uint32_t last_id = 0;         // the highest id handed out before the probe ran
    std::string output;           // what the probe printed
};

// Starts the processes of `trees` (all idle) in a new PID namespace, then runs `probe` in
// the namespace's init (pid 1) and captures its standard output.
pidns_result run_in_pid_namespace(const std::vector<proc_tree> &trees,
                                  const std::function<void()> &probe);

// The listing line for one id, as taskShow prints it.
std::string listing_line(uint32_t id, uint32_t parent, char state, const std::string &name);

// The emulator of the camera build adds one thread of its own to every process it runs, listed
// right after the process's own line. `listing` without such lines (ids that `want` does not
// have, each right after a line that it has) and with the totals line counted again without
// them, so that it compares with `want`; *dropped tells how many went. Unchanged on the host.
std::string without_emulator_threads(const std::string &listing, const std::string &want,
                                     int *dropped);
