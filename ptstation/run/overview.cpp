// The supervising station: a process per socket, so that a slow or dead line holds up no
// other; ids routed from the station's terminal; one overview line per socket.
#include "overview.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "events.h"
#include "loop.h"
#include "signals.h"

static constexpr double REDRAW_S = 0.5;
// After a stop signal is passed on: time for each socket to write its board's record.
static constexpr double STOP_GRACE_S = 20;

struct socket_view {
    std::string device;
    pid_t pid = -1;
    int ids = -1, events = -1;
    std::string pending; // event bytes short of a line
    std::string state = "starting";
    std::string id = "-", test, last = "-";
    double board_t0 = 0;
    int passed = 0, failed = 0, errors = 0;
    bool testing = false, wants_id = false, reaped = false, ended_by_stop = false;
    int worst = 0;     // of its boards' verdicts
    bool died = false; // ended other than by its own return or the stop signal
};

struct station_view {
    std::vector<socket_view> sockets;
    bool terminal = false;
    int drawn = 0; // overview lines on the screen below the cursor's line
    double drawn_at = 0;
};

static std::string clock_text()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    gmtime_r(&ts.tv_sec, &t);
    char b[32];
    snprintf(b, sizeof b, "%02d:%02d:%02d.%03ldZ", t.tm_hour, t.tm_min, t.tm_sec,
             ts.tv_nsec / 1000000);
    return b;
}

static int columns()
{
    winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// At most `width` columns of UTF-8 text (wide characters two), so no line wraps.
static std::string fit(const std::string &s, int width)
{
    int used = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        int w = c >= 0xe0 ? 2 : 1;
        if (used + w > width) break;
        used += w;
        i += len;
    }
    return s.substr(0, i);
}

static std::string socket_line(const station_view &v, size_t i)
{
    const socket_view &s = v.sockets[i];
    char head[64];
    snprintf(head, sizeof head, "%zu ", i + 1);
    std::string line = head + s.device + "  " + s.id + "  ";
    if (s.testing) {
        char t[32];
        snprintf(t, sizeof t, "%.0f s", now_s() - s.board_t0);
        line += (s.test.empty() ? "starting" : s.test) + "  " + t;
    } else {
        line += s.state;
    }
    char counts[96];
    snprintf(counts, sizeof counts, "  last %s  passed %d failed %d errors %d", s.last.c_str(),
             s.passed, s.failed, s.errors);
    return line + counts;
}

static void draw(station_view *v)
{
    if (!v->terminal) return;
    std::string out;
    if (v->drawn > 0) out += "\x1b[" + std::to_string(v->drawn) + "A";
    out += "\r\x1b[J";
    int width = columns() - 1;
    for (size_t i = 0; i < v->sockets.size(); ++i)
        out += fit(socket_line(*v, i), width) + "\n";
    fputs(out.c_str(), stdout);
    fflush(stdout);
    v->drawn = static_cast<int>(v->sockets.size());
    v->drawn_at = now_s();
}

// A line for the record of the run: above the overview on a terminal, else on its own.
static void say(station_view *v, int socket, const std::string &text)
{
    std::string line = clock_text() + (socket > 0 ? " socket " + std::to_string(socket) : "") +
                       ": " + one_line(text) + "\n";
    if (v->terminal && v->drawn > 0) {
        printf("\x1b[%dA\r\x1b[J", v->drawn);
        v->drawn = 0;
    }
    fputs(line.c_str(), stdout);
    fflush(stdout);
    draw(v);
}

static int verdict_status(const std::string &summary)
{
    if (summary.rfind("PASS", 0) == 0) return 0;
    if (summary.rfind("FAIL", 0) == 0) return 1;
    return 2;
}

static void take_event(station_view *v, size_t i, const std::string &line)
{
    socket_view &s = v->sockets[i];
    int n = static_cast<int>(i + 1);
    size_t sp = line.find(' ');
    std::string kind = line.substr(0, sp),
                text = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (kind == "wait") {
        s.state = "waiting for a board";
        s.testing = s.wants_id = false;
        if (!v->terminal) say(v, n, s.state);
    } else if (kind == "boot") {
        s.state = "a board boots";
        if (!v->terminal) say(v, n, s.state);
    } else if (kind == "id") {
        s.id = text;
        s.state = "board " + text + " found";
        if (!v->terminal) say(v, n, s.state);
    } else if (kind == "need-id") {
        s.wants_id = true;
        s.state = text;
        say(v, n, text);
    } else if (kind == "confirm") {
        s.wants_id = true;
        s.id = text;
        s.state = "the last board's id again: scan it once more to test it again";
        say(v, n,
            "board " + text +
                " was the last one tested here: scan it once more to test "
                "it again");
    } else if (kind == "board") {
        s.id = text;
        s.testing = true;
        s.wants_id = false;
        s.test.clear();
        s.board_t0 = now_s();
        say(v, n, "board " + text + ": testing");
    } else if (kind == "test") {
        s.test = text;
        if (!v->terminal) say(v, n, "test " + text);
    } else if (kind == "done") {
        int st = verdict_status(text);
        s.worst = std::max(s.worst, st);
        s.last = st == 0 ? "PASS" : st == 1 ? "FAIL" : "ERROR";
        ++(st == 0 ? s.passed : st == 1 ? s.failed : s.errors);
        s.testing = false;
        s.state = "done";
        say(v, n, text);
    } else {
        // "line", "records", "note", and anything the socket's process wrote otherwise.
        if (kind == "line") s.state = text;
        say(v, n, kind == "line" || kind == "records" || kind == "note" ? text : line);
    }
}

static void read_events(station_view *v, size_t i)
{
    socket_view &s = v->sockets[i];
    char buf[4096];
    for (;;) {
        ssize_t n = read(s.events, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) {
                close(s.events);
                s.events = -1;
            }
            return;
        }
        s.pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = s.pending.find('\n')) != std::string::npos) {
            std::string line = s.pending.substr(0, nl);
            s.pending.erase(0, nl + 1);
            take_event(v, i, line);
        }
    }
}

// The socket a scanned line is for: "N:ID", else the one socket that asks for an id, else the
// one not testing; -1 when that is not one socket. *id gets the id.
static int socket_for(const station_view &v, const std::string &line, std::string *id)
{
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0 && colon <= 3 &&
        std::all_of(line.begin(), line.begin() + static_cast<long>(colon),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        int n = 0;
        for (size_t k = 0; k < colon; ++k)
            n = n * 10 + (line[k] - '0');
        if (n >= 1 && static_cast<size_t>(n) <= v.sockets.size()) {
            *id = line.substr(colon + 1);
            return n - 1;
        }
    }
    *id = line;
    if (v.sockets.size() == 1) return 0;
    int asking = -1, idle = -1, asking_n = 0, idle_n = 0;
    for (size_t i = 0; i < v.sockets.size(); ++i) {
        const socket_view &s = v.sockets[i];
        if (s.reaped) continue;
        if (s.wants_id) {
            asking = static_cast<int>(i);
            ++asking_n;
        }
        if (!s.testing) {
            idle = static_cast<int>(i);
            ++idle_n;
        }
    }
    if (asking_n == 1) return asking;
    if (asking_n == 0 && idle_n == 1) return idle;
    return -1;
}

static void take_scan(station_view *v, std::string line)
{
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) return;
    std::string id;
    int i = socket_for(*v, line, &id);
    if (i < 0 || id.empty()) {
        say(v, 0, "scanned " + record_id(line.c_str()) + ": which socket? scan N:ID");
        return;
    }
    // One board is on one socket at a time.
    for (size_t j = 0; j < v->sockets.size(); ++j) {
        const socket_view &other = v->sockets[j];
        if (static_cast<int>(j) == i || !other.testing || other.id != record_id(id.c_str()))
            continue;
        say(v, i + 1,
            "board " + other.id + " is under test on socket " + std::to_string(j + 1) +
                ": not taken");
        return;
    }
    socket_view &s = v->sockets[static_cast<size_t>(i)];
    std::string bytes = id + "\n";
    if (s.ids < 0 || write(s.ids, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        say(v, i + 1, "cannot hand the id " + record_id(id.c_str()) + " to this socket");
}

static bool start_socket(const station_options &o, station_view *v, size_t i)
{
    int ids[2], ev[2];
    if (pipe2(ids, O_CLOEXEC) != 0) return false;
    if (pipe2(ev, O_CLOEXEC) != 0) {
        close(ids[0]);
        close(ids[1]);
        return false;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A station killed outright leaves no socket testing on its own.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (size_t j = 0; j < i; ++j) {
            close(v->sockets[j].ids);
            close(v->sockets[j].events);
        }
        dup2(ids[0], STDIN_FILENO);
        dup2(ev[1], STDOUT_FILENO);
        dup2(ev[1], STDERR_FILENO);
        // Its own copy of the ids' writing end would keep it from ever seeing their end.
        for (int fd : {ids[0], ids[1], ev[0], ev[1]})
            close(fd);
        fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
        fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
        set_event_fd(STDOUT_FILENO);
        station_options mine = o;
        if (!o.sockets.empty()) mine.serial = o.sockets[i].c_str();
        int status = socket_loop(mine, static_cast<int>(i + 1), STDIN_FILENO);
        restore_all_settings();
        int sig = station_stop_signal();
        if (sig != 0) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        _exit(status);
    }
    close(ids[0]);
    close(ev[1]);
    socket_view &s = v->sockets[i];
    s.pid = pid;
    s.ids = ids[1];
    s.events = ev[0];
    fcntl(s.ids, F_SETFL, O_NONBLOCK);
    fcntl(s.events, F_SETFL, O_NONBLOCK);
    return true;
}

static void reap(station_view *v, int stop_sig)
{
    for (size_t i = 0; i < v->sockets.size(); ++i) {
        socket_view &s = v->sockets[i];
        int st = 0;
        if (s.reaped || s.pid <= 0 || waitpid(s.pid, &st, WNOHANG) != s.pid) continue;
        s.reaped = true;
        if (s.events >= 0) read_events(v, i);
        if (s.ids >= 0) close(s.ids);
        s.ids = -1;
        if (WIFEXITED(st)) {
            s.worst = std::max(s.worst, WEXITSTATUS(st) > 2 ? 2 : WEXITSTATUS(st));
            s.died = WEXITSTATUS(st) > 2;
        } else {
            s.ended_by_stop = WIFSIGNALED(st) && WTERMSIG(st) == stop_sig;
            s.died = !s.ended_by_stop;
        }
        s.testing = false;
        s.state =
            s.died ? "the socket's station process ended (wait status " + std::to_string(st) + ")"
                   : "ended";
        say(v, static_cast<int>(i + 1), s.state);
    }
}

int run_sockets(const station_options &o)
{
    station_view v;
    v.terminal = isatty(STDOUT_FILENO);
    if (o.sockets.empty()) {
        v.sockets.resize(1);
        v.sockets[0].device = "-- " + one_line(o.command[0]);
    } else {
        v.sockets.resize(o.sockets.size());
        for (size_t i = 0; i < o.sockets.size(); ++i)
            v.sockets[i].device = one_line(o.sockets[i]);
    }
    // A scanner types its id and Enter: the line is the station's to show, not the terminal's
    // echo under the overview.
    if (v.terminal && isatty(STDIN_FILENO)) {
        termios t;
        if (tcgetattr(STDIN_FILENO, &t) == 0) {
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &t);
        }
    }
    for (size_t i = 0; i < v.sockets.size(); ++i) {
        if (start_socket(o, &v, i)) continue;
        v.sockets[i].reaped = v.sockets[i].died = true;
        say(&v, static_cast<int>(i + 1), std::string("cannot start: ") + strerror(errno));
    }
    draw(&v);
    bool scanning = true;
    std::string scanned;
    int passed_on = 0;
    double stop_at = 0;
    for (;;) {
        int sig = station_stop_signal();
        reap(&v, sig);
        if (std::all_of(v.sockets.begin(), v.sockets.end(),
                        [](const socket_view &s) { return s.reaped; }))
            break;
        if (sig != 0 && passed_on == 0) {
            // Ctrl-C reached every socket's process already; a TERM sent to the station alone
            // is passed on, so each writes its board's record and puts its line back.
            for (const socket_view &s : v.sockets)
                if (!s.reaped) kill(s.pid, sig);
            passed_on = sig;
            stop_at = now_s();
        }
        if (passed_on != 0 && now_s() - stop_at > STOP_GRACE_S)
            for (const socket_view &s : v.sockets)
                if (!s.reaped) kill(s.pid, SIGKILL);
        std::vector<pollfd> fds;
        std::vector<size_t> whose;
        for (size_t i = 0; i < v.sockets.size(); ++i) {
            if (v.sockets[i].events < 0) continue;
            fds.push_back({v.sockets[i].events, POLLIN, 0});
            whose.push_back(i);
        }
        if (scanning) fds.push_back({STDIN_FILENO, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), 200);
        for (size_t k = 0; n > 0 && k < whose.size(); ++k)
            if (fds[k].revents != 0) read_events(&v, whose[k]);
        if (n > 0 && scanning && fds.back().revents != 0) {
            char buf[512];
            ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                // No more ids: each socket sees its input end and stops waiting for one.
                scanning = false;
                for (socket_view &s : v.sockets)
                    if (s.ids >= 0) {
                        close(s.ids);
                        s.ids = -1;
                    }
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (buf[i] != '\n') {
                    if (scanned.size() < 512) scanned += buf[i];
                    continue;
                }
                take_scan(&v, scanned);
                scanned.clear();
            }
        }
        if (v.terminal && now_s() - v.drawn_at >= REDRAW_S) draw(&v);
    }
    int worst = 0;
    for (const socket_view &s : v.sockets) {
        worst = std::max(worst, s.worst);
        // A socket that never gave a verdict (a line that would not open, a process that
        // died) tested nothing: the run is no pass.
        if (s.died || (!o.loop && s.passed + s.failed + s.errors == 0 && !s.ended_by_stop))
            worst = 2;
    }
    draw(&v);
    return worst;
}
