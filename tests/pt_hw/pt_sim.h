// The installed pt on a pseudo-terminal over the simulated board, key by key: one process per
// test case, its own mount and network namespaces, its own directory for scenario, trace and
// card (the plumbing is tests/support/board.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "pty_session.h"

// Escaped bytes for failure messages.
std::string show(const std::string &bytes);

struct pt_setup {
    std::string scenario;               // contents of the scenario file; empty: built-in board
    bool card = true;                   // give the simulated card a directory
    std::vector<std::string> env;       // NAME=value added for pt
    std::vector<std::string> preload;   // more libraries to preload after the simulation
    bool handover_log = true;           // setSerial485Status on PATH is the logging stand-in
    std::vector<std::string> path_dirs; // put first on PATH (e.g. the installed command links)
    int timeout_s = 120;
};

struct pt_result {
    std::string out;                     // everything pt wrote to the terminal
    std::string err;                     // standard error (a pipe, not the terminal)
    std::vector<std::string> key_output; // what each key printed, between its echo and the prompt
    std::vector<trace_call> calls;       // the device trace (with handover lines merged in)
    std::string card_dir;
    bool exited = false;
    int status = -1;
    bool timed_out = false;
    std::string problem; // harness trouble, empty when all went as planned
};

// A running pt. Keys are sent only once the terminal is out of echo mode (readline waits).
class pt_session
{
  public:
    pt_session(const scratch_dir &dir, const pt_setup &setup);
    ~pt_session();
    // Waits for the n-th prompt (1-based) and for readline to take over the terminal.
    bool wait_prompt(int n);
    // Waits until the output holds `bytes` at least once after offset `from`.
    bool wait_output(const std::string &bytes, size_t from = 0);
    // Keeps reading pt's output until `done` holds (false on the deadline or when pt is gone).
    bool wait_for(const std::function<bool()> &done) { return wait_until(done); }
    void send(const std::string &bytes);
    // Waits for the next prompt, then types the key and Enter.
    bool press(const std::string &key);
    // A signal to pt; the terminal's master side closed (a dropped line).
    void signal(int sig) { term_.signal(sig); }
    void hang_up() { term_.hang_up(); }
    // Until pt ends without q: its exit status, or -1 and *sig when a signal ended it.
    bool wait_end(int *status, int *sig);
    // Waits for the prompt after the last key, sends q, waits for pt to end, and collects
    // output, trace and status.
    pt_result finish();
    const std::string &out() const { return term_.output(); }

  private:
    bool wait_until(const std::function<bool()> &done);
    int left_ms() const;
    const scratch_dir &dir_;
    pt_setup setup_;
    pty_session term_;
    long long deadline_ms_ = 0;
    std::string problem_;
    bool timed_out_ = false;
    bool ended_ = false;
    std::vector<std::string> keys_;
};

// The common case: press each key (followed by Enter) at its prompt, then q.
pt_result run_pt_keys(const scratch_dir &dir, const pt_setup &setup,
                      const std::vector<std::string> &keys);
