// A program on a real pseudo-terminal, for testing interactive programs byte for byte.
// Every wait has a timeout; report() gives the escaped output and the last events with times.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

struct pty_options {
    std::vector<std::string> env;            // NAME=value added to the environment
    std::function<void(termios &)> settings; // applied to the terminal before the start
    bool controlling = true;  // the terminal becomes the child's controlling terminal
    bool stderr_pipe = false; // standard error into a pipe (err()) instead of the terminal
    int timeout_ms = 10000;   // default of every wait
};

class pty_session
{
  public:
    pty_session() = default;
    ~pty_session(); // kills a child that still runs
    pty_session(const pty_session &) = delete;
    pty_session &operator=(const pty_session &) = delete;

    // argv[0] is passed as given; `path` is executed.
    bool start(const std::string &path, const std::vector<std::string> &argv,
               const pty_options &opt = {});
    bool send(const std::string &bytes);
    void signal(int sig);
    // Closes the terminal's master side, as a modem line or an ssh connection going away.
    void hang_up();

    // Until the terminal's ECHO and ICANON are both clear (the program reads raw).
    bool wait_raw(int timeout_ms = -1);
    // Until `bytes` arrive after the cursor; *before gets what came first. Moves the cursor
    // past them.
    bool expect(const std::string &bytes, std::string *before = nullptr, int timeout_ms = -1);
    // Everything that arrives within `ms` after the cursor; moves the cursor to the end.
    std::string drain(int ms);
    // Until the child ends: its exit status, or -1 when a signal ended it (then *sig).
    bool wait_exit(int *status, int *sig = nullptr, int timeout_ms = -1);

    pid_t pid() const { return pid_; }
    const std::string &output() const { return out_; }
    const std::string &err() const { return err_; }
    size_t cursor() const { return cursor_; }
    // The settings as they were before the program started, and every distinct setting seen
    // while waiting (sampled every few milliseconds), in order.
    const termios &initial() const { return initial_; }
    const std::vector<termios> &seen() const { return seen_; }
    // The current settings of the terminal (the last ones seen once the terminal is closed).
    termios current() const;
    std::string report() const;

  private:
    void pump(int wait_ms);
    void sample();
    void note(char what, const std::string &data);
    bool wait_for(const std::function<bool()> &done, int timeout_ms);

    struct event {
        long long ms;
        char what; // '>' sent, '<' received, '!' stderr, '=' settings changed, '*' other
        std::string data;
    };
    int master_ = -1;
    int err_fd_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    int timeout_ms_ = 10000;
    long long t0_ = 0;
    std::string out_, err_;
    size_t cursor_ = 0;
    termios initial_{};
    std::vector<termios> seen_;
    std::deque<event> events_;
};

// C-style escapes for every byte that is not printable ASCII.
std::string escape_bytes(const std::string &bytes);
// Settings equal in every flag, control character and speed.
bool same_settings(const termios &a, const termios &b);
std::string describe_settings(const termios &t);
// "\n" as a terminal with ONLCR shows it.
std::string onlcr(const std::string &text);
// UTF-8 text converted to GBK bytes (through iconv); empty with *ok false on failure.
std::string to_gbk(const std::string &utf8, bool *ok = nullptr);
