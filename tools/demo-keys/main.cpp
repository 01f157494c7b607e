// Types keys into a program the way a person at its menu would: each key, with Enter, once the
// menu's prompt has come back after the previous one and the output has paused, never on a
// timer. The program's input is a pipe and its output (both streams) is passed on as it
// arrives, GBK shown as UTF-8.
//
//   demo_keys [--wait SECONDS] [--pause MS] [--raw] -- KEYS PROGRAM [ARG...]
//
// KEYS: the keys separated by blanks ("n 1 4 d q"). --wait bounds each wait for the prompt
// (120 s by default). --pause: how long the output must have been still after the prompt
// (300 ms by default): pt prints its prompt before it makes the terminal raw, and a key that
// arrives in between is echoed by the terminal as well as by pt. --raw passes the output on
// unconverted. After the last key the program's
// input is closed. Ends with the program's exit status; 1 when a prompt did not come back in
// time (the program is then stopped), 2 for a bad command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "host_io.h"

namespace
{

namespace texts
{
#define PT_TEXT(name, text) [[maybe_unused]] constexpr std::string_view name = text;
#include "texts.def"
#undef PT_TEXT
} // namespace texts

std::string to_gbk(std::string_view utf8)
{
    converter to("GBK", "UTF-8");
    if (!to.ok()) return std::string(utf8);
    std::string in(utf8);
    return iconv_all(to.cd, in, true);
}

std::vector<std::string> words(const char *s)
{
    std::vector<std::string> w;
    std::string cur;
    for (; *s; ++s) {
        if (*s == ' ' || *s == '\t') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += *s;
        }
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

int usage(FILE *to = stderr)
{
    fputs("usage: demo_keys [--wait SECONDS] [--pause MS] [--raw] -- KEYS PROGRAM [ARG...]\n", to);
    return 2;
}

struct child {
    pid_t pid = -1;
    int in = -1;  // the program's standard input
    int out = -1; // its standard output and error
};

bool start(char **argv, child &c)
{
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return false;
    if (pipe2(from, O_CLOEXEC) != 0) return false;
    c.pid = fork();
    if (c.pid < 0) return false;
    if (c.pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        dup2(from[1], 2);
        execvp(argv[0], argv);
        fprintf(stderr, "demo_keys: %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    c.in = to[1];
    c.out = from[0];
    return true;
}

int exit_status(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

int main(int argc, char **argv)
{
    long wait_s = 120;
    long pause_ms = 300;
    bool raw = false;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
            char *end = nullptr;
            pause_ms = strtol(argv[++i], &end, 10);
            if (*end != '\0' || pause_ms < 0) {
                fprintf(stderr, "demo_keys: --pause %s: not a number of milliseconds\n", argv[i]);
                return 2;
            }
        } else if (strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
            char *end = nullptr;
            wait_s = strtol(argv[++i], &end, 10);
            if (*end != '\0' || wait_s <= 0) {
                fprintf(stderr, "demo_keys: --wait %s: not a number of seconds\n", argv[i]);
                return 2;
            }
        } else {
            fprintf(stderr, "demo_keys: unknown option %s\n", argv[i]);
            return usage();
        }
    }
    if (argc - i < 2) return usage();
    std::vector<std::string> keys = words(argv[i]);
    if (keys.empty()) {
        fputs("demo_keys: no keys given\n", stderr);
        return 2;
    }
    // The prompt's own line end reaches a terminal as "\r\n": matched from its first letter.
    std::string_view prompt_text = texts::TXT_PROMPT;
    while (!prompt_text.empty() && prompt_text.front() == '\n')
        prompt_text.remove_prefix(1);
    const std::string prompt = to_gbk(prompt_text);

    converter shown_as("UTF-8", "GBK");
    if (!raw && !shown_as.ok()) {
        perror("demo_keys: iconv GBK");
        return 1;
    }
    iconv_t cd = shown_as.cd;
    signal(SIGPIPE, SIG_IGN);
    child c;
    if (!start(argv + i + 1, c)) {
        perror("demo_keys: start");
        return 1;
    }
    std::string seen, pending;
    size_t next = 0, search_from = 0;
    long long deadline = now_ms() + wait_s * 1000;
    long long last_output = now_ms();
    bool late = false;
    for (;;) {
        // A prompt printed since the last key was typed: the menu reads again.
        if (next < keys.size() && now_ms() - last_output >= pause_ms &&
            seen.find(prompt, search_from) != std::string::npos) {
            std::string line = keys[next] + "\r";
            write_all(c.in, line.data(), line.size());
            ++next;
            search_from = seen.size();
            deadline = now_ms() + wait_s * 1000;
            if (next == keys.size()) {
                close(c.in);
                c.in = -1;
            }
        }
        if (next < keys.size() && !late && now_ms() > deadline) {
            fprintf(stderr, "\ndemo_keys: no prompt within %ld s before the key %s; stopping %s\n",
                    wait_s, keys[next].c_str(), argv[i + 1]);
            late = true;
            kill(c.pid, SIGTERM);
        }
        pollfd p{c.out, POLLIN, 0};
        int n = poll(&p, 1, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char buf[4096];
        ssize_t got = read(c.out, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // the program and everything it started are done writing
        seen.append(buf, static_cast<size_t>(got));
        last_output = now_ms();
        if (raw) {
            write_all(1, buf, static_cast<size_t>(got));
        } else {
            pending.append(buf, static_cast<size_t>(got));
            std::string shown = iconv_all(cd, pending, false);
            write_all(1, shown.data(), shown.size());
        }
    }
    if (!raw) {
        std::string shown = iconv_all(cd, pending, true);
        write_all(1, shown.data(), shown.size());
    }
    if (c.in >= 0) close(c.in);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) return 1;
    if (next < keys.size()) {
        fprintf(stderr, "demo_keys: %s ended before the key %s was typed\n", argv[i + 1],
                keys[next].c_str());
        int s = exit_status(status);
        return s != 0 ? s : 1;
    }
    return exit_status(status);
}
