// A scripted stand-in for pt on the station's pseudo-terminal: it plays a hostile board.
// It reads lines the way pt does (raw, echoing the key) and answers each key with the bytes
// of its section of the script. The script's lines:
//   start HEX      printed at start
//   key C          the section for key C (q: the bytes before the exit)
//   out HEX        bytes to print
//   repeat N HEX   the bytes N times
//   sleep MS       a pause
//   exit N         the exit status after q (default 0)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct step {
    std::string bytes;
    long repeat = 1;
    long sleep_ms = 0;
};

struct section {
    char key;
    std::vector<step> steps;
};

static std::string unhex(const char *h)
{
    std::string out;
    for (; h[0] != '\0' && h[1] != '\0' && h[0] != '\n'; h += 2) {
        char b[3] = {h[0], h[1], '\0'};
        out += static_cast<char>(strtol(b, nullptr, 16));
    }
    return out;
}

static void put(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) exit(3);
        done += static_cast<size_t>(n);
    }
}

static void play(const section &s)
{
    for (const step &st : s.steps) {
        if (st.sleep_ms > 0) usleep(static_cast<useconds_t>(st.sleep_ms) * 1000);
        for (long i = 0; i < st.repeat; ++i)
            put(st.bytes);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    FILE *f = fopen(argv[1], "r");
    if (f == nullptr) return 2;
    section start{'\0', {}};
    std::vector<section> sections;
    int exit_status = 0;
    static char line[1 << 20];
    while (fgets(line, sizeof line, f) != nullptr) {
        section &cur = sections.empty() ? start : sections.back();
        long n = 0;
        if (strncmp(line, "start ", 6) == 0)
            start.steps.push_back({unhex(line + 6)});
        else if (strncmp(line, "key ", 4) == 0)
            sections.push_back({line[4], {}});
        else if (strncmp(line, "out ", 4) == 0)
            cur.steps.push_back({unhex(line + 4)});
        else if (sscanf(line, "repeat %ld", &n) == 1)
            cur.steps.push_back({unhex(strchr(line + 7, ' ') + 1), n});
        else if (sscanf(line, "sleep %ld", &n) == 1)
            cur.steps.push_back({"", 1, n});
        else if (sscanf(line, "exit %d", &exit_status) != 1)
            return 2;
    }
    fclose(f);

    termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 2;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    play(start);
    std::string typed;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c != '\n' && c != '\r') {
            typed += c;
            put(std::string(1, c));
            continue;
        }
        put("\n");
        char key = typed.empty() ? '\n' : typed[0];
        typed.clear();
        for (const section &s : sections)
            if (s.key == key) play(s);
        if (key == 'q') break;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return exit_status;
}
