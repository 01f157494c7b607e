// Runs a program on a pseudo-terminal of its own and shows its GBK output as UTF-8, so that
// pt can be tried from an ordinary UTF-8 terminal. Keys typed go to the program unchanged
// (Ctrl-C too: the program's terminal turns it into SIGINT). With --keys the keys are typed
// for the user instead, each group once the program reads its terminal raw.
//
//   gbk_term [--preload LIB] [--keys TEXT]... -- PROGRAM [ARG...]
//
// --preload sets LD_PRELOAD for the program alone. In TEXT, \n, \t, \b and \xNN are escapes.
// Ends with the program's exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "host_io.h"

namespace
{

std::string unescape(const char *s)
{
    std::string r;
    for (; *s != '\0'; ++s) {
        if (*s != '\\' || s[1] == '\0') {
            r += *s;
            continue;
        }
        ++s;
        switch (*s) {
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case 'b': r += '\b'; break;
        case 'r': r += '\r'; break;
        case 'x': {
            char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
            r += static_cast<char>(strtol(hex, nullptr, 16));
            s += hex[1] ? 2 : 1;
            break;
        }
        default: r += *s;
        }
    }
    return r;
}

// GBK to UTF-8 across chunk boundaries: an incomplete character waits for the next chunk.
struct gbk_shown {
    converter conv{"UTF-8", "GBK"};
    std::string pending;

    void show(const char *data, size_t n)
    {
        pending.append(data, n);
        std::string out = iconv_all(conv.cd, pending, false);
        write_all(1, out.data(), out.size());
    }
};

termios saved_tty;
bool tty_raw = false;

void restore_tty()
{
    if (tty_raw) tcsetattr(0, TCSANOW, &saved_tty);
    tty_raw = false;
}

void on_signal(int sig)
{
    restore_tty();
    signal(sig, SIG_DFL);
    raise(sig);
}

int usage()
{
    fputs("usage: gbk_term [--preload LIB] [--keys TEXT]... -- PROGRAM [ARG...]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *preload = nullptr;
    std::vector<std::string> keys;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "--preload") == 0 && i + 1 < argc) {
            preload = argv[++i];
        } else if (strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
            keys.push_back(unescape(argv[++i]));
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("gbk_term: pseudo-terminal");
        return 1;
    }
    const char *slave_name = ptsname(master);
    bool interactive = keys.empty() && isatty(0);
    winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (isatty(0)) ioctl(0, TIOCGWINSZ, &ws);

    pid_t pid = fork();
    if (pid < 0) {
        perror("gbk_term: fork");
        return 1;
    }
    if (pid == 0) {
        setsid();
        int slave = open(slave_name, O_RDWR);
        if (slave < 0) _exit(127);
        ioctl(slave, TIOCSCTTY, 0);
        ioctl(slave, TIOCSWINSZ, &ws);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        if (preload != nullptr) setenv("LD_PRELOAD", preload, 1);
        execvp(argv[i], argv + i);
        perror(argv[i]);
        _exit(127);
    }

    if (interactive && tcgetattr(0, &saved_tty) == 0) {
        termios raw = saved_tty;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        tty_raw = true;
    }
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGTERM, SIGHUP})
        signal(sig, on_signal);

    gbk_shown conv;
    size_t next_keys = 0;
    bool child_done = false;
    int status = 0;
    long long give_up = now_ms() + 600000; // a scripted run never takes this long
    for (;;) {
        if (!keys.empty() && next_keys < keys.size()) {
            termios t;
            if (tcgetattr(master, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == 0) {
                write_all(master, keys[next_keys].data(), keys[next_keys].size());
                ++next_keys;
                usleep(50000); // let the program take the line before the next check
            }
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {interactive ? 0 : -1, POLLIN, 0}};
        int n = poll(fds, 2, 20);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0) break; // the program's side is closed
            conv.show(buf, static_cast<size_t>(got));
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            char buf[256];
            ssize_t got = read(0, buf, sizeof buf);
            if (got > 0) write_all(master, buf, static_cast<size_t>(got));
        }
        if (!child_done && waitpid(pid, &status, WNOHANG) == pid) child_done = true;
        if (!keys.empty() && now_ms() > give_up) {
            fputs("\ngbk_term: the program did not finish\n", stderr);
            kill(pid, SIGKILL);
        }
    }
    if (!child_done) waitpid(pid, &status, 0);
    restore_tty();
    close(master);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
