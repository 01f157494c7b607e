/* The board benchmark's harness, run in the guest.
 *   guest_bench time ROUNDS UNIT SPEC...   each SPEC run ROUNDS times, alternating; the time
 *                                          of each run from before its start to after its end
 *                                          (CLOCK_MONOTONIC: under QEMU's -icount shift=0 one
 *                                          nanosecond is one instruction of the whole system)
 *   guest_bench mem ROUNDS SPEC...         the peak and resident memory of each SPEC's
 *                                          program, read from /proc while it is stopped at
 *                                          its exit (ptrace); never in timed runs
 *   guest_bench maps ROUNDS SPEC...        the same, with each program's mappings and their
 *                                          resident sizes at the first run's exit
 * SPEC is "LABEL=ARGV0 ARG...": the program is found on PATH under ARGV0, which it is given as
 * argv[0] (camdiag picks its command by it). Standard output goes to /dev/null. Prints each
 * SPEC's median, minimum and maximum, and the first SPEC's median against each other's (with
 * the range of the per-round ratios). UNIT names the time figure (ms, or M instructions). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_ROUNDS 1000
#define MAX_PROGRAMS 6
#define MAX_ARGS 8

extern char **environ;

struct program {
    const char *label;
    char path[256];
    char *argv[MAX_ARGS + 1];
};

static int compare(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(const double *v, int n)
{
    double s[MAX_ROUNDS];
    memcpy(s, v, (size_t)n * sizeof *v);
    qsort(s, (size_t)n, sizeof *s, compare);
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

static void range(const double *v, int n, double *lo, double *hi)
{
    *lo = *hi = v[0];
    for (int i = 1; i < n; ++i) {
        if (v[i] < *lo) *lo = v[i];
        if (v[i] > *hi) *hi = v[i];
    }
}

/* "LABEL=ARGV0 ARG..." split in place; the program looked up on PATH once, so that no run
 * pays for the search. */
static int parse_program(char *text, struct program *s)
{
    char *eq = strchr(text, '=');
    if (!eq) return -1;
    *eq = '\0';
    s->label = text;
    int n = 0;
    for (char *w = strtok(eq + 1, " "); w && n < MAX_ARGS; w = strtok(NULL, " "))
        s->argv[n++] = w;
    s->argv[n] = NULL;
    if (n == 0) return -1;
    const char *path = getenv("PATH");
    for (const char *p = path ? path : "/bin"; *p != '\0';) {
        size_t len = strcspn(p, ":");
        snprintf(s->path, sizeof s->path, "%.*s/%s", (int)len, p, s->argv[0]);
        if (access(s->path, X_OK) == 0) return 0;
        p += len + (p[len] == ':');
    }
    fprintf(stderr, "guest_bench: %s not found on PATH\n", s->argv[0]);
    return -1;
}

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

/* One run, output to `out`: the time it took in ns, or -1 when it failed. vfork: the
 * harness's own share of each run stays small. */
static double timed_run(const struct program *s, int out)
{
    int status;
    double start = now_ns();
    pid_t pid = vfork();
    if (pid == 0) {
        dup2(out, 1);
        execve(s->path, s->argv, environ);
        _exit(127);
    }
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    double end = now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return end - start;
}

/* The figure after `key` in /proc/PID/FILE, in KiB; -1 when there is none. */
static long proc_kib(pid_t pid, const char *file, const char *key)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    long v = -1;
    size_t k = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, k) == 0) {
            v = strtol(line + k, NULL, 10);
            break;
        }
    fclose(f);
    return v;
}

/* The page faults the process took (its stat line's minflt and majflt); -1 when unread. */
static long faults(pid_t pid)
{
    char path[64], text[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    char *p = strrchr(text, ')');
    unsigned long minflt = 0, majflt = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %lu", &minflt, &majflt) != 2)
        return -1;
    return (long)(minflt + majflt);
}

/* RssShmem: the guest's root is a RAM file system, so a program's file pages count here. */
enum { VM_HWM, RSS_ANON, RSS_FILE, RSS_SHMEM, PSS, FAULTS, FIGURES };
static const char *const kFigureFile[FIGURES] = {"status", "status",       "status",
                                                 "status", "smaps_rollup", NULL};
static const char *const kFigureKey[FIGURES] = {
    "VmHWM:", "RssAnon:", "RssFile:", "RssShmem:", "Pss:", "faults:"};

/* Each mapping's first line, its resident size, and which of its pages are present ('#')
 * from /proc/PID/smaps and /proc/PID/pagemap. */
static void print_maps(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE *f = fopen(path, "r");
    snprintf(path, sizeof path, "/proc/%d/pagemap", (int)pid);
    int pm = open(path, O_RDONLY);
    if (!f) return;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        if (strncmp(line, "Rss:", 4) == 0) fputs(line, stdout);
        if (strlen(line) < 9 || line[8] != '-' || sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
        fputs(line, stdout);
        for (unsigned long a = lo; pm >= 0 && a < hi && hi - lo <= 0x200000; a += 4096) {
            unsigned long long e = 0;
            if (pread(pm, &e, sizeof e, (off_t)(a / 4096 * sizeof e)) != sizeof e) break;
            putchar(e >> 63 ? '#' : '.');
        }
        putchar('\n');
    }
    if (pm >= 0) close(pm);
    fclose(f);
}

/* One run stopped at its exit: its figures in KiB (-1 where /proc has none); with `maps`,
 * its mappings printed too. */
static int measured_run(const struct program *s, int out, long *fig, int maps)
{
    int status;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execve(s->path, s->argv, environ);
        _exit(127);
    }
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    for (;;) {
        if (waitpid(pid, &status, 0) != pid) return -1;
        if (!WIFSTOPPED(status)) return -1; /* ended without the exit stop */
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) break;
        int sig = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, NULL, (void *)(long)(sig == SIGTRAP ? 0 : sig));
    }
    for (int k = 0; k < FIGURES; ++k)
        fig[k] = kFigureFile[k] ? proc_kib(pid, kFigureFile[k], kFigureKey[k]) : faults(pid);
    if (maps) print_maps(pid);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? 0 : -1;
}

static void print_time(const struct program *s, int n, double v[][MAX_ROUNDS], int rounds,
                       const char *unit)
{
    for (int k = 0; k < n; ++k) {
        double lo, hi;
        range(v[k], rounds, &lo, &hi);
        printf("  %-12s median %8.3f %s   min %8.3f   max %8.3f\n", s[k].label,
               median(v[k], rounds) / 1e6, unit, lo / 1e6, hi / 1e6);
    }
    for (int k = 1; k < n; ++k) {
        double r[MAX_ROUNDS], lo, hi;
        for (int i = 0; i < rounds; ++i)
            r[i] = v[0][i] / v[k][i];
        range(r, rounds, &lo, &hi);
        printf("  %s / %s: %.3f (rounds %.3f..%.3f)\n", s[0].label, s[k].label,
               median(v[0], rounds) / median(v[k], rounds), lo, hi);
    }
}

static void print_mem(const struct program *s, int n, double v[][FIGURES][MAX_ROUNDS], int rounds)
{
    for (int k = 0; k < n; ++k) {
        printf("  %-12s", s[k].label);
        for (int f = 0; f < FIGURES; ++f) {
            if (v[k][f][0] < 0)
                printf("  %s n/a", kFigureKey[f]);
            else
                printf("  %s %.0f%s", kFigureKey[f], median(v[k][f], rounds),
                       f == FAULTS ? "" : " KiB");
        }
        printf("\n");
    }
    for (int k = 1; k < n; ++k)
        printf("  %s / %s: VmHWM %.2f\n", s[0].label, s[k].label,
               median(v[0][VM_HWM], rounds) / median(v[k][VM_HWM], rounds));
}

int main(int argc, char **argv)
{
    static double times[MAX_PROGRAMS][MAX_ROUNDS];
    static double mem[MAX_PROGRAMS][FIGURES][MAX_ROUNDS];
    static struct program programs[MAX_PROGRAMS];
    int timing = argc > 1 && strcmp(argv[1], "time") == 0;
    int maps = argc > 1 && strcmp(argv[1], "maps") == 0;
    int first = timing ? 4 : 3;
    int rounds = argc > 2 ? atoi(argv[2]) : 0, n = argc - first;
    if ((!timing && !maps && (argc < 2 || strcmp(argv[1], "mem") != 0)) || rounds < 1 ||
        rounds > MAX_ROUNDS || n < 1 || n > MAX_PROGRAMS) {
        fprintf(stderr, "usage: guest_bench time ROUNDS UNIT SPEC... | mem ROUNDS SPEC...\n");
        return 2;
    }
    for (int k = 0; k < n; ++k)
        if (parse_program(argv[first + k], &programs[k]) != 0) return 2;
    int out = open("/dev/null", O_WRONLY);
    if (out < 0) return 1;
    for (int r = 0; r < rounds; ++r) {
        /* Each round starts with the next SPEC: none always follows another. */
        for (int j = 0; j < n; ++j) {
            int k = (r + j) % n;
            long fig[FIGURES];
            int failed = 0;
            if (timing) {
                times[k][r] = timed_run(&programs[k], out);
                failed = times[k][r] < 0;
            } else {
                failed = measured_run(&programs[k], out, fig, maps && r == 0) != 0;
                for (int f = 0; f < FIGURES && !failed; ++f)
                    mem[k][f][r] = (double)fig[f];
            }
            if (failed) {
                fprintf(stderr, "guest_bench: %s failed (%s)\n", programs[k].label,
                        strerror(errno));
                return 1;
            }
        }
    }
    if (timing)
        print_time(programs, n, times, rounds, argv[3]);
    else
        print_mem(programs, n, mem, rounds);
    return 0;
}
