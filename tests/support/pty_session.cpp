/*
 * Runs a program on a new pseudo-terminal, types to it and records its output, its terminal modes
 * and a short event history. After start(), everything arrives through pump(), which samples the
 * settings, reads terminal and error pipe, and reaps the child; nothing is collected unless some
 * call pumps. wait_for() repeats it until a condition holds, and the other waits build on that.
 * expect() and drain() share cursor_, the end of the output already consumed. A closed descriptor
 * is kept as -1, which later calls test for.
 */
#include "pty_session.h"
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

pty_session::~pty_session()
{
    // A child that was not reaped yet is killed and waited for, with a retry when a signal
    // interrupts the wait, so no zombie remains.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool pty_session::start(const std::string &path, const std::vector<std::string> &argv,
                        const pty_options &opt)
{
    t0_ = monotonic_ms();
    timeout_ms_ = opt.timeout_ms;
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. O_CLOEXEC
    // keeps the master out of the started program; a copy there would stop hang_up() from being a
    // real hang-up.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return false;
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &ws);
    if (opt.settings) {
        termios t;
        tcgetattr(slave, &t);
        opt.settings(t);
        tcsetattr(slave, TCSANOW, &t);
    }
    // The first entry of seen_ is made here, after the caller's changes; sample() and current()
    // use seen_.back() and need it to exist.
    tcgetattr(slave, &initial_);
    seen_.push_back(initial_);

    int errp[2] = {-1, -1};
    if (opt.stderr_pipe && pipe2(errp, O_CLOEXEC) != 0) return false;

    // Built before the fork, so the child need not allocate memory for them.
    exec_vectors v(argv, opt.env);

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Must precede TIOCSCTTY: only a session leader without a terminal can acquire a
        // controlling one.
        setsid();
        if (opt.controlling) ioctl(slave, TIOCSCTTY, 0);
        // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec
        // while the originals close.
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(opt.stderr_pipe ? errp[1] : slave, 2);
        // Blocked and ignored signals carry over an exec; without this reset the program would
        // inherit the test's settings.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT})
            ::signal(s, SIG_DFL);
        exec_program(path.c_str(), v.argv.data(), v.env.data());
        _exit(127);
    }
    // While this process held the slave open, the master would not report the child's end. The
    // same goes for the write end of the error pipe below.
    close(slave);
    if (opt.stderr_pipe) {
        close(errp[1]);
        err_fd_ = errp[0];
    }
    note('*', "started pid " + std::to_string(pid_) + " " + path);
    return true;
}

void pty_session::note(char what, const std::string &data)
{
    events_.push_back({monotonic_ms() - t0_, what, data});
    // Only the last 40 events are kept, enough for report() without growing over a long session.
    while (events_.size() > 40)
        events_.pop_front();
}

termios pty_session::current() const
{
    termios t{};
    // Once the terminal is closed or cannot be asked, the last recorded settings stand in.
    if (master_ < 0 || tcgetattr(master_, &t) != 0) return seen_.back();
    return t;
}

void pty_session::sample()
{
    termios t;
    if (master_ < 0 || tcgetattr(master_, &t) != 0) return;
    // Only changes are recorded, so seen_ lists the successive modes rather than every look.
    if (same_settings(t, seen_.back())) return;
    seen_.push_back(t);
    note('=', describe_settings(t));
}

// Settings are sampled before and after the wait, which makes a brief mode change less likely to
// be missed.
void pty_session::pump(int wait_ms)
{
    sample();
    // poll skips a negative descriptor, so with the terminal closed this still watches the error
    // pipe, or merely sleeps for wait_ms.
    pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int n = poll(fds, err_fd_ >= 0 ? 2 : 1, wait_ms);
    if (n > 0) {
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come with unread data, so it leads to a read as well; the read decides
            // whether the stream has ended.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                // The terminal gives EIO once the child's side is closed: nothing more comes.
                if (i == 0) {
                    sample();
                    close(master_);
                    master_ = -1;
                } else {
                    close(err_fd_);
                    err_fd_ = -1;
                }
                continue;
            }
            std::string chunk(buf, static_cast<size_t>(got));
            (i == 0 ? out_ : err_) += chunk;
            note(i == 0 ? '<' : '!', chunk);
        }
    }
    sample();
    if (pid_ > 0 && !exited_) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // From here on, the flag keeps waitpid and kill away from a pid that may be reused.
            exited_ = true;
            status_ = st;
            note('*', "exited " + std::to_string(st));
        }
    }
}

bool pty_session::wait_for(const std::function<bool()> &done, int timeout_ms)
{
    // A negative timeout means the one given to start(). With 0 the condition is tested once and
    // nothing is pumped.
    long long deadline = monotonic_ms() + (timeout_ms < 0 ? timeout_ms_ : timeout_ms);
    for (;;) {
        if (done()) return true;
        if (monotonic_ms() >= deadline) return false;
        pump(2);
    }
}

bool pty_session::send(const std::string &bytes)
{
    if (master_ < 0) return false;
    note('>', bytes);
    size_t off = 0;
    // The terminal may take fewer bytes than offered, so the rest is sent in further rounds.
    while (off < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void pty_session::signal(int sig)
{
    note('*', "signal " + std::to_string(sig));
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

// Closing the master hangs up the line: the kernel sends SIGHUP to the session leader if this is
// its controlling terminal. Output not yet read is lost.
void pty_session::hang_up()
{
    note('*', "hang up");
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool pty_session::wait_raw(int timeout_ms)
{
    return wait_for(
        [this] {
            if (master_ < 0) return false;
            // Recorded too: a program that went raw before the first look still shows in seen().
            sample();
            termios t = current();
            // Both bits must be off; a program that disables echo alone, as for a password, does
            // not count as raw.
            return (t.c_lflag & (ECHO | ICANON)) == 0;
        },
        timeout_ms);
}

bool pty_session::expect(const std::string &bytes, std::string *before, int timeout_ms)
{
    size_t at = std::string::npos;
    bool ok = wait_for(
        [&] {
            // The search starts at the cursor, so text matched earlier is not found again. A
            // closed terminal ends the wait early.
            at = out_.find(bytes, cursor_);
            return at != std::string::npos || master_ < 0;
        },
        timeout_ms);
    if (!ok || at == std::string::npos) {
        // A last look: the child may have written it just before it closed the terminal.
        at = out_.find(bytes, cursor_);
        if (at == std::string::npos) {
            note('*', "expected " + escape_bytes(bytes));
            return false;
        }
    }
    // With "abc> " unread and the cursor at 0, expecting "> " gives "abc" as before and moves the
    // cursor to 5.
    if (before != nullptr) *before = out_.substr(cursor_, at - cursor_);
    cursor_ = at + bytes.size();
    return true;
}

std::string pty_session::drain(int ms)
{
    // The whole time is spent even when the program is silent. The result is everything past the
    // cursor, including bytes read by earlier calls.
    long long deadline = monotonic_ms() + ms;
    while (monotonic_ms() < deadline)
        pump(2);
    std::string rest = out_.substr(cursor_);
    cursor_ = out_.size();
    return rest;
}

// With a timeout of 0 this only sees an exit that an earlier pump() has noticed, so callers that
// poll must pump in between.
bool pty_session::wait_exit(int *status, int *sig, int timeout_ms)
{
    bool ok = wait_for([this] { return exited_; }, timeout_ms);
    if (!ok) return false;
    // Whatever the child wrote last is still in the terminal.
    for (int i = 0; i < 20 && master_ >= 0; ++i)
        pump(5);
    // Exactly one of the two tells the end: a normal exit gives its status and signal 0, a death
    // by signal gives -1 and the signal's number.
    if (status != nullptr) *status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    if (sig != nullptr) *sig = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    return true;
}

std::string pty_session::report() const
{
    std::string r = "terminal output (" + std::to_string(out_.size()) + " bytes, cursor at " +
                    std::to_string(cursor_) + "):\n" + escape_bytes(out_) + "\n";
    if (!err_.empty()) r += "standard error:\n" + escape_bytes(err_) + "\n";
    r += "last events (ms since start):\n";
    for (const event &e : events_) {
        std::string data = escape_bytes(e.data);
        if (data.size() > 300) data = data.substr(0, 300) + "...";
        r += "  +" + std::to_string(e.ms) + " " + e.what + " " + data + "\n";
    }
    return r;
}

std::string escape_bytes(const std::string &bytes)
{
    std::string s;
    char b[8];
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        case '\b': s += "\\b"; break;
        case '\\': s += "\\\\"; break;
        case '"': s += "\\\""; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                s += static_cast<char>(c);
            } else {
                snprintf(b, sizeof b, "\\x%02x", c);
                s += b;
            }
        }
    }
    return s;
}

bool same_settings(const termios &a, const termios &b)
{
    // Compared field by field, since padding inside the structure need not match.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_settings(const termios &t)
{
    char b[160];
    snprintf(b, sizeof b, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o VMIN=%u VTIME=%u%s%s", t.c_iflag,
             t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME],
             (t.c_lflag & ICANON) ? " ICANON" : "", (t.c_lflag & ECHO) ? " ECHO" : "");
    return b;
}

// Gives text the form it has after a terminal that maps newlines on output: "a\nb" becomes
// "a\r\nb". A "\r\n" already present becomes "\r\r\n".
std::string onlcr(const std::string &text)
{
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

std::string to_gbk(const std::string &utf8, bool *ok)
{
    if (ok != nullptr) *ok = false;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    // GBK needs at most two bytes for a character, so twice the input length is enough room.
    std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Malformed UTF-8 or a character that GBK lacks ends here, with an empty result and *ok still
    // false.
    if (r == static_cast<size_t>(-1)) return "";
    // ol now holds the unused room, so what remains is the number of bytes written.
    out.resize(out.size() - ol);
    if (ok != nullptr) *ok = true;
    return out;
}
