/* Start-up cost on the board: two command lines run alternately ROUNDS times each, every run
 * timed from fork to exit (standard output to /dev/null), with its peak memory (ru_maxrss,
 * the VmHWM of the run). Prints each command's median wall time and median peak.
 *   guest_bench ROUNDS NAME_A ARGV_A... -- NAME_B ARGV_B...
 * The programs are found on PATH under argv[0] as given (camdiag picks its command by it). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_ROUNDS 1000

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, compare);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* One run: wall milliseconds, *peak the peak resident size in KiB; -1 when it failed. */
static double run(char **argv, long *peak)
{
    struct timespec a, b;
    struct rusage ru;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv);
        _exit(127);
    }
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return -1;
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    *peak = ru.ru_maxrss;
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

int main(int argc, char **argv)
{
    static double wall[2][MAX_ROUNDS], peak[2][MAX_ROUNDS];
    char **cmd[2];
    int rounds = argc > 1 ? atoi(argv[1]) : 0, split = 0;
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) split = i;
    if (rounds < 1 || rounds > MAX_ROUNDS || split < 3 || split == argc - 1) {
        fprintf(stderr, "usage: guest_bench ROUNDS A... -- B...\n");
        return 2;
    }
    argv[split] = NULL;
    cmd[0] = argv + 2;
    cmd[1] = argv + split + 1;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            long p = 0;
            wall[k][r] = run(cmd[k], &p);
            if (wall[k][r] < 0) {
                fprintf(stderr, "guest_bench: %s failed\n", cmd[k][0]);
                return 1;
            }
            peak[k][r] = (double)p;
        }
    }
    for (int k = 0; k < 2; ++k)
        printf("%s: median %.2f ms, VmHWM %.0f KiB\n", cmd[k][0], median(wall[k], rounds),
               median(peak[k], rounds));
    return 0;
}
