// The line to pt: a serial port set raw, or a command on a pseudo-terminal of its own.
#include "line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "owned.h"
#include "signals.h"

// Gives the rest of the program one byte stream to pt, whether a serial port or a spawned command
// is behind it. The opening calls return an empty string on success, else a message, and fill a
// pt_line without closing or resetting what it held, so they need a fresh one. Reads and writes
// work on a non-blocking descriptor and share the dropped flag: the first failure sets it with a
// reason, and later calls fail at once. line_close puts a serial port's settings back or ends the
// command with its descendants, and the destructor calls it too.
struct speed_row {
    long baud;
    speed_t speed;
};
// The B constants are codes for termios, not necessarily the rates themselves, so a rate has to be
// looked up here before it is set.
static const speed_row SPEEDS[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
    {3000000, B3000000}, {4000000, B4000000},
};

// Closes what `to` held first, since its descriptor and child would otherwise be lost. `from` is
// left with -1 in both, so its destructor closes and kills nothing.
void line_move(pt_line *to, pt_line *from)
{
    line_close(to);
    to->fd = std::exchange(from->fd, -1);
    to->child = std::exchange(from->child, -1);
    to->child_ended = std::exchange(from->child_ended, false);
    to->child_status = std::exchange(from->child_status, 0);
    to->dropped = std::exchange(from->dropped, false);
    to->drop_reason = std::move(from->drop_reason);
    to->description = std::move(from->description);
    // A moved-from string may hold anything, so both are emptied explicitly.
    from->drop_reason.clear();
    from->description.clear();
}

// Exact rates only, without rounding to a near one; *speed is untouched on false.
bool baud_constant(long baud, unsigned *speed)
{
    for (const speed_row &r : SPEEDS) {
        if (r.baud != baud) continue;
        *speed = r.speed;
        return true;
    }
    return false;
}

std::string line_open_serial(pt_line *l, const char *path, long baud)
{
    unsigned speed = 0;
    if (!baud_constant(baud, &speed)) return "no such line speed: " + std::to_string(baud);
    // O_NONBLOCK keeps the open from waiting for a carrier and stays on, as line_read and
    // line_write count on EAGAIN. O_NOCTTY keeps the port from becoming the station's controlling
    // terminal.
    unique_fd fd(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::string("cannot open ") + path + ": " + strerror(errno);
    if (!isatty(fd.get())) return std::string(path) + " is not a serial line (not a terminal)";
    // Has to come before the first change to the port. The guard below is declared after fd and so
    // runs before fd is destroyed, while the descriptor is still open.
    remember_settings(fd.get());
    // Until the line is set up, every way out puts its settings back (and forgets them).
    scope_exit put_back([&] { forget_settings(fd.get()); });
    termios t;
    if (tcgetattr(fd.get(), &t) != 0)
        return std::string("cannot read the settings of ") + path + ": " + strerror(errno);
    cfmakeraw(&t);
    // Eight data bits, no parity, one stop bit, no RTS/CTS; CLOCAL then ignores the modem lines,
    // so a cable without them works.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // cfmakeraw clears IXON but not the other two.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN at 0 an empty read could return 0, which line_read takes for a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd.get(), TCSANOW, &t) != 0)
        return std::string("cannot set up ") + path + ": " + strerror(errno);
    // Whatever waited on the line before the station came is not pt's answer.
    tcflush(fd.get(), TCIFLUSH);
    // From here on the settings are line_close's to put back.
    put_back.dismiss();
    l->fd = fd.release();
    l->description = std::string(path) + " " + std::to_string(baud) + " 8N1";
    return "";
}

std::string line_spawn(pt_line *l, char *const argv[])
{
    unique_fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        return std::string("no pseudo-terminal: ") + strerror(errno);
    char name[128];
    if (ptsname_r(master.get(), name, sizeof name) != 0)
        return std::string("no pseudo-terminal name: ") + strerror(errno);
    // Opened before the fork, so a failure comes back as a message. The station's copy goes when
    // this function returns; while it stayed open, the master would not report that the command
    // had closed its side.
    unique_fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return std::string("cannot open ") + name + ": " + strerror(errno);
    winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ioctl(slave.get(), TIOCSWINSZ, &ws);
    // A grandchild that leaves the command's session is then still ours to end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid < 0) return std::string("cannot start the command: ") + strerror(errno);
    if (pid == 0) {
        // A new session is needed before the terminal can become the controlling one. It also
        // makes the child's pid its group and session id, which line_close uses to find what the
        // command started.
        setsid();
        ioctl(slave.get(), TIOCSCTTY, 0);
        dup2(slave.get(), 0);
        dup2(slave.get(), 1);
        dup2(slave.get(), 2);
        // The signal mask survives fork and exec, so signals blocked in the station would stay
        // blocked in the command.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // exec puts caught signals back to their default; an ignored one stays ignored.
        signal(SIGPIPE, SIG_DFL);
        // Returns only on failure. The message then goes to the pseudo-terminal and reaches the
        // station as a line; _exit skips the exit handlers and stdio buffers copied from the
        // parent.
        execvp(argv[0], argv);
        dprintf(2, "ptstation: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    l->fd = master.release();
    l->child = pid;
    l->description = "";
    for (char *const *a = argv; *a != nullptr; ++a)
        l->description += (l->description.empty() ? "" : " ") + std::string(*a);
    return "";
}

// Collects the command's status once; after that the pid is no longer ours to wait for. Without
// `wait`, a command still running changes nothing.
static void note_child(pt_line *l, bool wait)
{
    if (l->child <= 0 || l->child_ended) return;
    int st = 0;
    pid_t r = waitpid(l->child, &st, wait ? 0 : WNOHANG);
    if (r != l->child) return;
    l->child_ended = true;
    l->child_status = st;
}

// Meaningful only once child_ended is set.
static std::string child_end_text(const pt_line &l)
{
    char b[96];
    if (WIFEXITED(l.child_status))
        snprintf(b, sizeof b, "the command ended with status %d", WEXITSTATUS(l.child_status));
    else if (WIFSIGNALED(l.child_status))
        snprintf(b, sizeof b, "the command was ended by signal %d (%s)", WTERMSIG(l.child_status),
                 strsignal(WTERMSIG(l.child_status)));
    else
        snprintf(b, sizeof b, "the command ended");
    return b;
}

// The first reason stands. The descriptor stays open until line_close.
static void drop(pt_line *l, const std::string &why)
{
    if (l->dropped) return;
    l->dropped = true;
    note_child(l, false);
    l->drop_reason = l->child_ended ? why + "; " + child_end_text(*l) : why;
}

// Returns the bytes read, 0 when nothing came in time, or -1 once the line is dropped. The
// command's end alone does not drop the line, so output still waiting is read first.
int line_read(pt_line *l, char *buf, int size, int timeout_ms)
{
    if (l->fd < 0 || l->dropped) return -1;
    pollfd p = {l->fd, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    note_child(l, false);
    if (n <= 0) return 0;
    ssize_t got = read(l->fd, buf, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // Up to 50 waits of 10 ms, half a second, so that the reason can carry the command's exit
    // status.
    if (l->child > 0) {
        // The pseudo-terminal reads EIO once the command's side is closed; let it end first.
        for (int i = 0; i < 50 && !l->child_ended; ++i) {
            usleep(10000);
            note_child(l, false);
        }
    }
    drop(l, got == 0 ? "the line hung up" : std::string("the line failed: ") + strerror(errno));
    return -1;
}

// On false, part of the bytes may already have gone out.
bool line_write(pt_line *l, const std::string &bytes)
{
    if (l->fd < 0 || l->dropped) return false;
    size_t off = 0;
    int waited_ms = 0;
    while (off < bytes.size()) {
        ssize_t n = write(l->fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        // The budget covers the whole call, not each piece: 20 waits of up to 100 ms, about two
        // seconds, before a line that takes nothing is dropped.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && waited_ms < 2000) {
            pollfd p = {l->fd, POLLOUT, 0};
            poll(&p, 1, 100);
            waited_ms += 100;
            continue;
        }
        drop(l, std::string("cannot write to the line: ") +
                    (n < 0 ? strerror(errno) : "nothing taken"));
        return false;
    }
    return true;
}

// Processes of the session or process group `id` (the command's pid), from /proc.
static void kill_session_members(pid_t id)
{
    DIR *d = opendir("/proc");
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Skips entries that are no pid, such as "self", and the station itself.
        if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = fopen(path, "re");
        // The process may have ended since the directory was read.
        if (f == nullptr) continue;
        size_t n = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        stat[n] = '\0';
        // After the name in parentheses (which may hold anything): state ppid pgrp session.
        const char *p = strrchr(stat, ')');
        long ppid = 0, pgrp = 0, sid = 0;
        // In "42 (a) b) S 1 42 42" the last parenthesis is the one after b, so the three numbers
        // read are 1, 42 and 42; the skipped state letter does not count towards the 3.
        if (p == nullptr || sscanf(p + 1, " %*c %ld %ld %ld", &ppid, &pgrp, &sid) != 3) continue;
        if (pgrp == id || sid == id) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(d);
}

// The station's own children: the command, and what was left to the station as their reaper.
static bool end_children()
{
    char path[64];
    // The main thread's id equals the pid, so this lists the children that thread has. All of them
    // are killed, not just this line's command.
    snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    FILE *f = fopen(path, "re");
    bool any = false;
    if (f != nullptr) {
        long pid;
        while (fscanf(f, "%ld", &pid) == 1) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            any = true;
        }
        fclose(f);
    }
    // Does not block: a child still dying is collected in a later round, and `any` asks line_close
    // for that round.
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        any = true;
    return any;
}

void line_close(pt_line *l)
{
    if (l->fd >= 0) {
        // Before the close, because putting settings back needs the open descriptor. Only serial
        // lines were remembered.
        if (l->child <= 0) forget_settings(l->fd);
        close(l->fd);
        l->fd = -1;
    }
    if (l->child <= 0) return;
    // Closing the master hung the command's terminal up; give it a moment, then end it.
    for (int i = 0; i < 200 && !l->child_ended; ++i) {
        // Up to 200 rounds of 10 ms, two seconds, for the command to end by itself.
        note_child(l, false);
        if (!l->child_ended) usleep(10000);
    }
    // Also after the command itself ended: what it started may still run.
    kill_session_members(l->child);
    if (!l->child_ended) {
        // The negative pid reaches the whole process group. SIGKILL cannot be caught, so the
        // blocking wait that follows comes to an end.
        kill(-l->child, SIGKILL);
        kill(l->child, SIGKILL);
        note_child(l, true);
    }
    // Each round may hand the station the children of the ones just ended.
    for (int round = 0; round < 100 && end_children(); ++round)
        usleep(10000);
    // Makes a second close, the destructor's for one, do nothing. The status and drop_reason stay
    // readable.
    l->child = -1;
}

pt_line::~pt_line()
{
    line_close(this);
}
