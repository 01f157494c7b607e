// The installed pt on a pseudo-terminal over the simulated board, for pt's hardware tests and
// its fault sweeps: a scenario, a card, a program in front of pt (valgrind), the device trace,
// key by key or in non-blocking steps that drive many sessions at once (the plumbing is
// board.h). Call enter_board_namespaces() once per test process first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "pty_session.h"

// Escaped bytes for failure messages.
std::string show(const std::string &bytes);

// How long a wait may take: what is left of one bound for the whole session (a case that runs
// one pt), or a bound of its own for every wait (a sweep that keeps many sessions going).
enum class pt_deadline { session, each_wait };

struct pt_setup {
    std::string scenario;             // contents of the scenario file; empty: built-in board
    bool card = true;                 // give the simulated card a directory
    std::vector<std::string> env;     // NAME=value added for the wrapper and pt
    std::vector<std::string> preload; // more libraries to preload after the simulation
    // Run pt under this program (argv prefix, full path). It must be statically linked: the
    // simulation takes LD_PRELOAD out of the environment of the first process that loads it,
    // which has to be pt.
    std::vector<std::string> wrapper;
    // A program put on PATH as setSerial485Status that logs each hand-over into the trace;
    // empty: none.
    std::string handover_standin;
    std::vector<std::string> path_dirs; // put first on PATH (e.g. the installed command links)
    pt_deadline deadline = pt_deadline::session;
    int timeout_ms = 120000;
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
    // The board's files in `dir`, which outlives the session.
    pt_session(const scratch_dir &dir, const pt_setup &setup);
    // The board's files in a scratch directory of the session's own.
    explicit pt_session(const pt_setup &setup);
    ~pt_session();
    pt_session(const pt_session &) = delete;
    pt_session &operator=(const pt_session &) = delete;

    bool started() const { return started_; }
    // Waits for the n-th prompt (1-based) and for readline to take over the terminal.
    bool wait_prompt(int n);
    // Waits until the output holds `bytes` at least once after offset `from`.
    bool wait_output(const std::string &bytes, size_t from = 0);
    // Keeps reading pt's output until `done` holds (false on the deadline or when pt is gone).
    bool wait_for(const std::function<bool()> &done) { return wait_until(done, wait_deadline()); }
    void send(const std::string &bytes) { term_.send(bytes); }
    // The key and Enter, at once.
    void key(const std::string &k) { term_.send(k + "\n"); }
    // Waits for the next prompt, then types the key and Enter.
    bool press(const std::string &key);
    // A signal to pt; the terminal's master side closed (a dropped line).
    void signal(int sig) { term_.signal(sig); }
    void hang_up() { term_.hang_up(); }
    // Until pt ends without q: its exit status, or -1 and *sig when a signal ended it.
    bool wait_end(int *status, int *sig);
    // Sends q at the given prompt and waits for the end: true with *status when it exited.
    bool quit(int prompt, int *status);
    // Waits for the prompt after the last key pressed, sends q, waits for pt to end, and
    // collects output, trace and status.
    pt_result finish();

    // Non-blocking steps for many sessions at once: read what has come (about 1 ms), then
    // look at prompts, the terminal mode and the end.
    void pump() { term_.drain(1); }
    size_t prompts() const { return occurrences(term_.output(), prompt_bytes()); }
    bool reading() const { return (term_.current().c_lflag & (ECHO | ICANON)) == 0; }
    bool ended(int *status, int *sig) { return term_.wait_exit(status, sig, 0); }
    // Open descriptors of pt's process right now; -1 when they cannot be read.
    int descriptors() const;

    const std::string &out() const { return term_.output(); }
    const pty_session &term() const { return term_; }
    std::string dir() const { return dir_->path; }
    std::vector<trace_call> trace() const;

  private:
    void start();
    long long wait_deadline() const;
    bool wait_until(const std::function<bool()> &done, long long deadline);
    std::unique_ptr<scratch_dir> own_dir_;
    const scratch_dir *dir_;
    pt_setup setup_;
    pty_session term_;
    long long deadline_ms_ = 0;
    std::string problem_;
    bool started_ = false;
    bool timed_out_ = false;
    std::vector<std::string> keys_;
};

// The common case: press each key (followed by Enter) at its prompt, then q.
pt_result run_pt_keys(const scratch_dir &dir, const pt_setup &setup,
                      const std::vector<std::string> &keys);
