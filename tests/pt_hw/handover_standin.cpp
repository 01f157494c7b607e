// Stand-in for setSerial485Status: records when pt ran it, in the device trace's own format.
// PT_HW_HANDOVER_HOLD=ARG:MS makes the run with that argument take MS milliseconds, logged as a
// "holding" line when it starts and the usual line when it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

static bool log_line(const char *log, const char *call, int argc, char **argv)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[256];
    int n = snprintf(line, sizeof line, "%lld 0 %s %s args=%d = 0\n",
                     ts.tv_sec * 1000LL + ts.tv_nsec / 1000000, call, argc > 1 ? argv[1] : "-",
                     argc - 1);
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return false;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    close(fd);
    return w == n;
}

int main(int argc, char **argv)
{
    const char *log = getenv("PT_HW_HANDOVER_LOG");
    if (log == nullptr) return 2;
    if (const char *hold = getenv("PT_HW_HANDOVER_HOLD")) {
        std::string h(hold);
        size_t colon = h.find(':');
        if (colon != std::string::npos && argc > 1 && h.substr(0, colon) == argv[1]) {
            if (!log_line(log, "holding", argc, argv)) return 2;
            usleep(static_cast<useconds_t>(atoi(h.c_str() + colon + 1)) * 1000);
        }
    }
    // Failure status on purpose: pt must not care.
    return log_line(log, "handover", argc, argv) ? 3 : 2;
}
