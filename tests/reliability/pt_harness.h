// The installed pt on a pseudo-terminal over the simulated board, for the fault sweeps: a
// scenario, optional program in front of pt (valgrind), the device trace, pt's descriptors,
// and steps that drive many sessions at once (the plumbing is tests/support/board.h).
// Call enter_board_namespaces() once per test process first.
#pragma once

#include <string>
#include <vector>

#include "board.h"
#include "pty_session.h"

struct pt_options {
    std::string scenario; // scenario file contents; empty: the built-in board
    // Run pt under this program (argv prefix, full path). It must be statically linked:
    // the simulation takes LD_PRELOAD out of the environment of the first process that
    // loads it, which has to be pt.
    std::vector<std::string> wrapper;
    std::vector<std::string> env;     // NAME=value for the wrapper and pt
    std::vector<std::string> preload; // more libraries to preload after the simulation
    int timeout_ms = 60000;           // default of every wait
};

class pt_run
{
  public:
    explicit pt_run(const pt_options &opt);
    ~pt_run();
    pt_run(const pt_run &) = delete;
    pt_run &operator=(const pt_run &) = delete;

    bool started() const { return started_; }
    // Until the n-th prompt (from 1) is out and readline has the terminal.
    bool wait_prompt(int n, int timeout_ms = -1);
    void key(const std::string &k) { term_.send(k + "\n"); }
    // Non-blocking steps for many sessions at once: read what has come (about 1 ms), then
    // look at prompts, the terminal mode and the end.
    void pump() { term_.drain(1); }
    size_t prompts() const { return occurrences(term_.output(), prompt_bytes()); }
    bool reading() const { return (term_.current().c_lflag & (ECHO | ICANON)) == 0; }
    bool ended(int *status, int *sig) { return term_.wait_exit(status, sig, 0); }
    void signal(int sig) { term_.signal(sig); }
    // Open descriptors of pt's process right now; -1 when it cannot be read.
    int descriptors() const;
    // Sends q at the next prompt and waits for the end: true with *status when it exited.
    bool quit(int prompt, int *status);
    std::vector<trace_call> trace() const;
    const pty_session &term() const { return term_; }
    std::string dir() const { return dir_.path; }

  private:
    scratch_dir dir_{"reliab-pt"};
    pty_session term_;
    bool started_ = false;
    int timeout_ms_ = 60000;
};
