// Stand-in for setSerial485Status: records when pt ran it, in the device trace's own format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *log = getenv("PT_HW_HANDOVER_LOG");
    if (log == nullptr) return 2;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[256];
    int n = snprintf(line, sizeof line, "%lld 0 handover %s args=%d = 0\n",
                     ts.tv_sec * 1000LL + ts.tv_nsec / 1000000, argc > 1 ? argv[1] : "-", argc - 1);
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return 2;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    close(fd);
    // Failure status on purpose: pt must not care.
    return w == n ? 3 : 2;
}
